// Formats whose frames are composed by their own rules (GIF, animated WebP),
// decoded one full canvas at a time.
//
// A source reads a file image in memory (which must stay in place while the
// source lives). Opening reads only what the file says about itself: its
// canvas size, frame count and plays; it checks the canvas against
// Limits::max_pixels but allocates no canvas. Each call of next() composes
// the next frame onto the source's one RGBA canvas (8 bits a sample, not
// premultiplied, transparent where nothing was drawn) and says where it may
// differ from the frame before. After a failure (0/1 results, the reason in
// `failure` with its blame) the source is not used again.
//
// Thread safety: independent sources may be used at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/animation.h"
#include "core/failure.h"
#include "core/frame_files.h"
#include "core/limits.h"
#include "core/rect.h"

namespace kinetrim {

// The format the first bytes of a file show; Unknown when none of ours.
enum class FileFormat { Png, Gif, WebP, Unknown };
FileFormat sniffFileFormat(const std::uint8_t* data, std::size_t size) noexcept;

struct ComposedInfo {
    std::uint32_t width = 0, height = 0;
    std::uint32_t frames = 0;  // at least 1
    std::uint32_t plays = 0;   // 0: forever
    // Memory the source holds while it decodes, beside the canvases of the
    // caller: its own canvases and tables.
    std::uint64_t own_bytes = 0;
};

struct ComposedFrame {
    const std::uint8_t* rgba = nullptr;  // width * height * 4 bytes, valid until the next call
    PixelRect changed;                   // the whole canvas for the first frame
    FrameDelay delay;                    // as browsers show it
    bool short_delay = false;            // stored as 10 ms or less, given as 100 ms
};

class ComposedSource {
public:
    virtual ~ComposedSource() = default;
    // Composes the next of info.frames frames. Returns 0, or 1 with
    // `failure` set.
    virtual int next(ComposedFrame& frame, Failure& failure) noexcept = 0;
};

// Open a source of the given format (Gif or WebP). Returns null with
// `failure` set when the file is not one, is damaged (structure, or cut
// short anywhere: a GIF is walked to its end once here, its image data
// skipped, not decoded), is over the limits, or memory runs out. A build
// without the decoding libraries fails every file of their formats.
std::unique_ptr<ComposedSource> openComposedSource(FileFormat format, const std::uint8_t* data, std::size_t size,
                                                   const Limits& limits, ComposedInfo& info, Failure& failure) noexcept;

// The per-format openers behind it.
std::unique_ptr<ComposedSource> openGifSource(const std::uint8_t* data, std::size_t size, const Limits& limits,
                                              ComposedInfo& info, Failure& failure) noexcept;
std::unique_ptr<ComposedSource> openWebpSource(const std::uint8_t* data, std::size_t size, const Limits& limits,
                                               ComposedInfo& info, Failure& failure) noexcept;

// Frames from files (see FrameFiles): the list must stay in place while the
// source lives. Fails on the first file that does not load, is not a PNG,
// is animated, or (checked as each is decoded) is not the first one's size,
// with a reason that names it.
std::unique_ptr<ComposedSource> openFrameFilesSource(const FrameFiles& frames, const Limits& limits, ComposedInfo& info,
                                                     Failure& failure) noexcept;

// The displayed delay of `ms` milliseconds: 100 ms for 10 ms or less (what
// browsers show), else exact, reduced to fit 16 bits where needed.
FrameDelay displayedDelayMs(std::uint32_t ms, bool& short_delay) noexcept;

}  // namespace kinetrim
