// Animated WebP frames as libwebp's animation decoder composes them.
//
// The decoder's canvases are taken as they are: lossy frames as decoded, the
// background colour ignored (disposal clears to transparent), as browsers
// show them. Where a frame differs from the one before is found by
// comparing the two canvases.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <new>

#include "core/block.h"
#include "reader/composed_source.h"

namespace kinetrim {

namespace {

// Turns WebP bytes held in memory into a series of full RGBA canvases, each with the rectangle
// that changed and the time it is shown. openWebpSource makes the source and has open check the
// header through a demuxer that lives only for that call, so no canvas is allocated yet. The first
// call of next creates the animation decoder and the copy of the last canvas; every call then
// decodes one frame, compares it with that copy and replaces the copy. The input is read in place
// throughout, so it must outlive the source.
struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const noexcept { WebPDemuxDelete(d); }
};
struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* d) const noexcept { WebPAnimDecoderDelete(d); }
};

// Where two canvases of `width` x `height` RGBA pixels differ; empty when
// nowhere.
PixelRect differingRect(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width,
                        std::uint32_t height) noexcept {
    // RGBA is 4 bytes a pixel and rows have no padding, so a whole row can be compared at once.
    const std::size_t stride = std::size_t{width} * 4;
    PixelRect r;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* p = a + y * stride;
        const std::uint8_t* q = b + y * stride;
        if (std::memcmp(p, q, stride) == 0) continue;
        // The row is known to differ, so both scans stop at a differing pixel and need no bounds
        // check. x1 is exclusive: in a row of 8 pixels where 2 and 5 differ, x0 ends at 2 and x1
        // at 6.
        std::uint32_t x0 = 0, x1 = width;
        while (std::memcmp(p + std::size_t{x0} * 4, q + std::size_t{x0} * 4, 4) == 0) ++x0;
        while (std::memcmp(p + std::size_t{x1 - 1} * 4, q + std::size_t{x1 - 1} * 4, 4) == 0) --x1;
        unite(r, PixelRect{x0, y, x1, y + 1});
    }
    return r;
}

// open has to succeed before next is called, and next may be called info.frames times; one call
// more is reported as a damaged file, not as a normal end.
class WebpSource final : public ComposedSource {
public:
    int open(const std::uint8_t* data, std::size_t size, const Limits& limits, ComposedInfo& info,
             Failure& failure) noexcept {
        // Only the pointer is kept: next builds its decoder from the same bytes later.
        data_.bytes = data;
        data_.size = size;
        std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data_));
        if (demux == nullptr)
            return setFailure(failure, Blame::BadFile,
                              "input damaged: the WebP file is cut short or a chunk is broken"),
                   1;
        // A still WebP is one frame, as a still GIF is.
        const bool animated = (WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
        const std::uint32_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH),
                            height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
        const std::uint32_t frames = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
        if (width == 0 || height == 0)
            return setFailure(failure, Blame::BadFile, "the WebP canvas is empty (%ux%u)", width, height), 1;
        // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32 and pass. A canvas of
        // exactly max_pixels is accepted.
        if (std::uint64_t{width} * height > limits.max_pixels)
            return setLimitFailure(failure, Limit::Pixels, "canvas %u×%u is over the %llu-pixel limit (--max-pixels)",
                                   width, height, static_cast<unsigned long long>(limits.max_pixels)),
                   1;
        if (frames == 0)
            return setFailure(failure, Blame::BadFile, "the WebP file says it is animated but holds no frames"), 1;
        // Written only after every check, so a failed open leaves info as it was.
        info.width = width;
        info.height = height;
        info.frames = frames;
        // The loop count is the number of plays, 0 forever.
        info.plays = animated ? WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT) : 1;
        // The decoder's canvas and the one it disposes into, and ours.
        info.own_bytes = 3 * (std::uint64_t{width} * height * 4) + 65536;
        info_ = info;
        return 0;
    }

    int next(ComposedFrame& frame, Failure& failure) noexcept override {
        const std::uint64_t bytes = std::uint64_t{info_.width} * info_.height * 4;
        // Created on the first call, which lets the caller see own_bytes before that memory is
        // taken.
        if (decoder_ == nullptr) {
            WebPAnimDecoderOptions options;
            if (!WebPAnimDecoderOptionsInit(&options))
                return setFailure(failure, Blame::Internal, "internal error: libwebp's version does not match"), 1;
            options.color_mode = MODE_RGBA;
            options.use_threads = 0;
            decoder_.reset(WebPAnimDecoderNew(&data_, &options));
            if (decoder_ == nullptr || allocateArray(previous_, bytes) != 0)
                return setFailure(failure, Blame::OutOfMemory, "not enough memory for a canvas of %u×%u", info_.width,
                                  info_.height),
                       1;
        }
        // The canvas belongs to the decoder and is overwritten by the next decode, so frame.rgba
        // is readable only until next is called again.
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderHasMoreFrames(decoder_.get()) ||
            !WebPAnimDecoderGetNext(decoder_.get(), &canvas, &timestamp) || canvas == nullptr)
            return setFailure(failure, Blame::BadFile, "input damaged: frame %u of the WebP file does not decode",
                              decoded_ + 1),
                   1;
        const PixelRect whole{0, 0, info_.width, info_.height};
        // For the first frame previous_ holds no pixels yet, so the whole canvas counts as
        // changed. Later frames must be compared before the copy below overwrites previous_.
        frame.changed = decoded_ == 0 ? whole : differingRect(previous_.data(), canvas, info_.width, info_.height);
        // An unchanged frame still names a pixel.
        if (frame.changed.empty()) frame.changed = {0, 0, 1, 1};
        std::memcpy(previous_.data(), canvas, static_cast<std::size_t>(bytes));
        // libwebp gives the time at which a frame ends, counted from the start of the animation.
        // End times of 100 and 250 ms therefore mean durations of 100 and 150 ms; a difference
        // below zero is taken as 0.
        const int duration = timestamp - timestamp_;
        timestamp_ = timestamp;
        frame.delay = displayedDelayMs(duration > 0 ? static_cast<std::uint32_t>(duration) : 0, frame.short_delay);
        frame.rgba = canvas;
        ++decoded_;
        return 0;
    }

private:
    WebPData data_{};
    ComposedInfo info_;
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder_;
    ByteBlock previous_;
    // End time of the last frame handed out, in milliseconds.
    int timestamp_ = 0;
    // Frames handed out so far; 0 marks the first frame, and error messages count from 1.
    std::uint32_t decoded_ = 0;
};

}  // namespace

std::unique_ptr<ComposedSource> openWebpSource(const std::uint8_t* data, std::size_t size, const Limits& limits,
                                               ComposedInfo& info, Failure& failure) noexcept {
    // The function is noexcept, so a throwing new would end the program instead of reporting
    // OutOfMemory.
    std::unique_ptr<WebpSource> source(new (std::nothrow) WebpSource);
    if (source == nullptr) {
        setFailure(failure, Blame::OutOfMemory, "not enough memory for reading the file");
        return nullptr;
    }
    // open has already set the failure; returning here also frees the source.
    if (source->open(data, size, limits, info, failure) != 0) return nullptr;
    return source;
}

}  // namespace kinetrim
