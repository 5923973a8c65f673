// Frames from files: each file a still PNG of the first one's size, read by
// the PNG reader and shown as a full canvas.
#include <cstring>
#include <new>
#include <string>

#include "core/block.h"
#include "reader/composed_source.h"
#include "reader/reader.h"

namespace kinetrim {

namespace {

// open() must succeed before next() is called: it loads file 0 to learn the canvas size and leaves
// the pixels in first_, where the first next() picks them up. Later calls load their own file into
// the same first_, so one decoded file is held at a time.
class FrameFilesSource final : public ComposedSource {
public:
    FrameFilesSource(const FrameFiles& frames, const Limits& limits) noexcept : frames_(frames), limits_(limits) {}

    int open(ComposedInfo& info, Failure& failure) noexcept {
        if (frames_.files.empty()) return setFailure(failure, Blame::BadFile, "no frame files"), 1;
        // The first frame decides the canvas.
        if (load(0, failure) != 0) return 1;
        info.width = first_.width;
        info.height = first_.height;
        info.frames = static_cast<std::uint32_t>(frames_.files.size());
        // Three buffers at 4 bytes a pixel: a 100×100 canvas counts as 120000 bytes.
        info.plays = frames_.plays;
        // The canvas handed out and one frame's load (both of its layouts).
        info.own_bytes = 3 * (std::uint64_t{info.width} * info.height * 4);
        info_ = info;
        return 0;
    }

    int next(ComposedFrame& frame, Failure& failure) noexcept override {
        if (index_ >= frames_.files.size())
            return setFailure(failure, Blame::Internal, "internal error: no frame left"), 1;
        // File 0 is still in first_ from open(), so it is not decoded a second time.
        if (index_ > 0 && load(index_, failure) != 0) return 1;
        const std::size_t bytes = std::size_t{info_.width} * info_.height * 4;
        // Allocated on the first call and overwritten by later ones, which is why a frame's pixels
        // last only until the next call.
        if (canvas_.empty() && allocateArray(canvas_, bytes) != 0)
            return setFailure(failure, Blame::OutOfMemory, "not enough memory for a canvas of %u×%u", info_.width,
                              info_.height),
                   1;
        // RGBA as loaded, or gray+alpha widened.
        if (!first_.rgba_canvases.empty()) {
            std::memcpy(canvas_.data(), first_.rgba_canvases.data(), bytes);
        } else {
            // Two bytes a pixel, gray then alpha: (128, 255) becomes (128, 128, 128, 255).
            const std::uint8_t* p = first_.native_canvases.data();
            for (std::size_t i = 0; i < bytes / 4; ++i, p += 2) {
                std::uint8_t* q = canvas_.data() + 4 * i;
                q[0] = q[1] = q[2] = p[0];
                q[3] = p[1];
            }
        }
        // The pixels are copied by now, so the decoded canvases need not stay while the caller
        // works on the frame. The width and height in first_ are still read by the next load().
        first_.releaseCanvases();
        frame.rgba = canvas_.data();
        // The files are not compared with each other, so the whole canvas is reported for every
        // frame.
        frame.changed = {0, 0, info_.width, info_.height};
        frame.delay = frames_.delay;
        frame.short_delay = false;
        ++index_;
        return 0;
    }

private:
    // Loads file k into first_, checked: a still PNG of the canvas size.
    int load(std::size_t k, Failure& failure) noexcept {
        const std::filesystem::path& path = frames_.files[k];
        NullProgress quiet;
        LoadOptions options;
        options.limits = limits_;
        options.keep = 0;
        // Taken before loadAnimation() overwrites first_. Each file accepted so far had the first
        // one's size, so comparing with the previous load is as good as comparing with file 0; for
        // file 0 itself the test is skipped.
        const std::uint32_t width = first_.width, height = first_.height;
        // Messages are UTF-8 on every system; string() would be the code page on Windows.
        std::string name;
        try {
            const std::u8string text = path.u8string();
            name.assign(text.begin(), text.end());
        } catch (...) {
            // Building the name can throw when memory runs out, which must not leave this noexcept
            // method. The load goes on, and only its messages become less exact.
            name = "a frame file";
        }
        if (loadAnimation(path, first_, quiet, options) != 0)
            return setFailure(failure, first_.failure.blame, "%s: %s", name.c_str(), first_.failure.text), 1;
        if (first_.source_format != SourceFormat::Png)
            return setFailure(failure, Blame::BadFile, "%s is not a PNG file", name.c_str()), 1;
        // A still image has a frame count of 0 here, so even an animation of a single frame is
        // refused.
        if (first_.num_frames != 0)
            return setFailure(failure, Blame::BadFile, "%s is itself animated (%u frames)", name.c_str(),
                              first_.num_frames),
                   1;
        if (k > 0 && (first_.width != width || first_.height != height))
            return setFailure(failure, Blame::BadFile, "%s is %ux%u, the first frame %ux%u", name.c_str(), first_.width,
                              first_.height, width, height),
                   1;
        return 0;
    }

    const FrameFiles& frames_;
    Limits limits_;
    ComposedInfo info_;
    Animation first_;  // the frame file loaded last
    ByteBlock canvas_;
    // Advanced only once a frame is complete, and so also the number of frames handed out.
    std::size_t index_ = 0;
};

}  // namespace

std::unique_ptr<ComposedSource> openFrameFilesSource(const FrameFiles& frames, const Limits& limits, ComposedInfo& info,
                                                     Failure& failure) noexcept {
    // The plain form of new would throw on failure, and an exception leaving this noexcept
    // function would end the program.
    std::unique_ptr<FrameFilesSource> source(new (std::nothrow) FrameFilesSource(frames, limits));
    if (source == nullptr) {
        setFailure(failure, Blame::OutOfMemory, "not enough memory for reading the frames");
        return nullptr;
    }
    info = ComposedInfo{};
    if (source->open(info, failure) != 0) return nullptr;
    return source;
}

}  // namespace kinetrim
