// Frame preparation and colour reduction for frames that come one slot at a
// time instead of in a block, in two passes over the same slots.
//
// Gathering (before the encoding): every slot from first_slot to num_frames,
// in order, with the rectangle where it may differ from the slot before. It
// learns what prepareFrames and reduceColourType would decide for the block
// of those slots: which slots begin a written frame (the others merge into
// the frame before), the merged delays, and the colour reduction's plan. It
// holds one canvas, whatever the number of frames.
//
// Mapping (while encoding): the same slots again; each slot that begins a
// written frame comes out as that frame in the reduced layout, the bytes the
// block's slot holds after preparation and reduction.
//
// Nothing here fails but an allocation in begin (returns 1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/animation.h"
#include "core/block.h"
#include "core/canvas_layout.h"
#include "core/rect.h"
#include "encoder/colour_reduction.h"

namespace kinetrim {

// Where a slot may differ from the slot before.
using SlotChange = PixelRect;

struct FrameGathering {
    CanvasLayout canvas;           // of one slot
    std::uint8_t colour_type = 0;  // of the slots
    std::uint32_t first_slot = 0;
    std::uint32_t num_frames = 0;  // slots first_slot .. num_frames
    ByteBlock last;                // the slot before, transparent colours cleared
    ByteBlock row;                 // one row on its way
    Array<std::uint8_t> starts;    // slot k: 1 when it begins a written frame
    Array<FrameDelay> delays;      // written frame k's delay, as merged
    Array<SlotChange> changes;     // where written frame k may differ from frame k-1
    SlotChange pending;            // where slots since the last written frame changed
    std::uint32_t frames = 0;      // the last written frame so far (N)
    std::uint64_t next_slot = 0;
    std::uint32_t merges_left = 0;  // merging stops at the minimum frame count
    ColourGathering colours;
};

// palette, trns and their counts are those the slots are read by (see
// reduceColourType); min_frames is that of mergeIdenticalFrames.
int beginFrameGathering(FrameGathering& g, std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
                        std::uint32_t first_slot, std::uint32_t num_frames, const std::uint8_t palette[256][3],
                        std::uint32_t palette_count, const std::uint8_t trns[256], std::uint32_t trns_length,
                        std::uint32_t min_frames = 0) noexcept;

// Slot `slot` (the next in order) in the colour type's layout, and its delay.
void gatherFrame(FrameGathering& g, std::uint32_t slot, const std::uint8_t* canvas, const SlotChange& changed,
                 const FrameDelay& delay) noexcept;

// The part of a slot that gathering reads: the whole canvas for slots 0 and
// 1, else `changed` within the canvas (possibly empty).
SlotChange gatheredRectangle(std::uint32_t width, std::uint32_t height, std::uint32_t slot,
                             const SlotChange& changed) noexcept;

// gatherFrame for a slot of which only gatheredRectangle's pixels are at
// hand: its rows, `row_stride` bytes apart, from `rows`.
void gatherFrameRows(FrameGathering& g, std::uint32_t slot, const std::uint8_t* rows, std::size_t row_stride,
                     const SlotChange& changed, const FrameDelay& delay) noexcept;

// After the last slot: the reduction's plan (`allowed` and
// `palette_keeps_key` as for reduceColourType). g.frames is the merged
// num_frames, g.delays, g.changes and g.starts stay valid.
ColourPlan finishFrameGathering(FrameGathering& g, ColourTypeSet allowed = kAnyColourType,
                                bool palette_keeps_key = false) noexcept;

struct FrameMapping {
    CanvasLayout canvas;           // of one slot
    std::uint8_t colour_type = 0;  // of the slots
    ColourPlan plan;
    CanvasLayout reduced;  // of the written frames
    ByteBlock mapped;      // the last written frame, in the reduced layout
    ByteBlock row;
    bool any = false;
    SlotChange pending;  // where slots since the last written frame changed
};

int beginFrameMapping(FrameMapping& m, std::uint32_t width, std::uint32_t height, std::uint8_t colour_type,
                      const ColourPlan& plan) noexcept;

// Every slot, in order; a slot that begins a written frame (`starts`) leaves
// that frame in m.mapped (packed rows of width * the plan's bytes per pixel).
void mapFrame(FrameMapping& m, const std::uint8_t* canvas, const SlotChange& changed, bool starts) noexcept;

}  // namespace kinetrim
