// Frame preparation: the first step of an encoding run.
//
// Fully transparent pixels lose their colour (so that frames which look alike
// are equal bytes), runs of byte-identical consecutive animation frames
// collapse into their first frame with the delays added, and the progress bar
// receives the range the rest of the encoding reports against.
//
// The canvas block holds num_frames + 1 slots of width * height pixels of
// nativeBytesPerPixel(colour_type) bytes each (`layout`, whose ring, if any,
// is not used); the caller guarantees that this size is representable.
// Nothing here allocates or fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/animation.h"
#include "core/canvas_layout.h"
#include "core/frame_delay.h"
#include "core/progress.h"
#include "core/rect.h"

namespace kinetrim {

class ThreadPool;  // with one, the per-pixel work runs on its workers

// Colour types 4 and 6: every pixel with alpha 0 among `pixels` packed
// pixels at `p` becomes all zero bytes; only colours not zero yet are
// written, so memory never touched stays untouched. Other colour types are
// left alone. The one rule of the block (below) and of the frames fed one
// at a time (frame_stream.h).
void clearTransparentRow(std::uint8_t* p, std::size_t pixels, std::uint8_t colour_type) noexcept;

// clearTransparentRow over slots first_slot .. num_frames.
void clearTransparentColours(std::uint8_t* canvases, const CanvasLayout& layout, std::uint32_t first_slot,
                             std::uint32_t num_frames, std::uint8_t colour_type, ThreadPool* pool = nullptr) noexcept;

// How many merges of identical frames may bring `num_frames` frames down
// to `min_frames` (never below one frame; none for a still image). The
// block and the frames fed one at a time merge by the same budget.
std::uint32_t mergeBudget(std::uint32_t num_frames, std::uint32_t min_frames) noexcept;

// Collapses every run of identical frames among slots 1 .. num_frames into its
// first slot (slot 0 never takes part) and moves the later slots and delays
// down. With `changed` (see EncodeInput::changed), frames are compared only
// within their changed rectangles, and the rectangles move with the slots.
// Returns the new num_frames. Merging stops once it has brought the
// count down to `min_frames`: the earliest identical frames merge, later
// ones are kept as frames of their own.
std::uint32_t mergeIdenticalFrames(std::uint8_t* canvases, const CanvasLayout& layout, FrameDelay* delays,
                                   std::uint32_t num_frames, ThreadPool* pool = nullptr, std::uint32_t min_frames = 0,
                                   PixelRect* changed = nullptr) noexcept;

// The three steps above, then the progress range 0 .. 48 * (N + 1) and the
// position 2 * (N + 1) for the merged count N (scaled down together when the
// range would not fit 32 bits). Returns N.
std::uint32_t prepareFrames(std::uint8_t* canvases, FrameDelay* delays, std::uint32_t width, std::uint32_t height,
                            std::uint32_t first_slot, std::uint32_t num_frames, std::uint8_t colour_type,
                            ProgressSink& progress, ThreadPool* pool = nullptr, std::uint32_t min_frames = 0,
                            PixelRect* changed = nullptr) noexcept;

// The progress scale and plan are core/progress.h's.

}  // namespace kinetrim
