// GIF frames composed as browsers show them, on giflib's decoder.
//
// giflib reads the blocks and decodes LZW; the composition is ours: the
// canvas starts transparent; each frame draws its opaque pixels (those not
// of its transparency index) inside the logical screen; disposal 2 clears
// the frame's rectangle to transparent (not to the background colour),
// disposal 3 restores the canvas from before the frame, every other value
// keeps it.
#include <gif_lib.h>

#include <cstring>
#include <new>

#include "core/block.h"
#include "reader/composed_source.h"

namespace kinetrim {

namespace {

struct MemoryReader {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* into, int length) {
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    if (length <= 0) return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), r->size - r->pos);
    std::memcpy(into, r->data + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const noexcept {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

std::uint32_t peekLE16(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}

// giflib keeps a record of every image read (for its whole-file load); read
// frame by frame, one is enough, so that a long file does not grow it.
void forgetSavedImages(GifFileType* gif) noexcept {
    for (int i = 0; i < gif->ImageCount; ++i) {
        GifFreeMapObject(gif->SavedImages[i].ImageDesc.ColorMap);
        gif->SavedImages[i].ImageDesc.ColorMap = nullptr;
    }
    gif->ImageCount = 0;
}

// The row that the i-th row in file order of an interlaced image of
// `height` rows fills: rows 0, 8, 16 ..., then 4, 12 ..., then 2, 6 ...,
// then the odd rows.
std::uint32_t interlacedRow(std::uint32_t i, std::uint32_t height) noexcept {
    static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        const std::uint32_t rows = height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (i < rows) return kStart[pass] + i * kStep[pass];
        i -= rows;
    }
    return height;  // not reached for i < height
}

// What a Graphic Control Extension says of the image after it.
struct Control {
    int disposal = 0;
    int transparent = -1;
    int delay_cs = 0;
};

// The file as the walk reads it: the handle, where it is, and the words for
// what went wrong.
struct Walk {
    MemoryReader reader;
    GifHandle gif;
    std::uint32_t images = 0;  // image descriptors read

    bool atEnd() const noexcept { return reader.pos >= reader.size; }

    // A giflib call failed while reading `what` (with "%u" for the frame).
    int failed(Failure& failure, const char* what) const noexcept {
        const int error = gif != nullptr ? gif->Error : 0;
        if (error == D_GIF_ERR_NOT_ENOUGH_MEM) {
            setFailure(failure, Blame::OutOfMemory, "not enough memory for reading the file");
        } else if (atEnd()) {
            setFailure(failure, Blame::BadFile, "input damaged: the file ends inside %s %u", what, images);
        } else if (error == D_GIF_ERR_WRONG_RECORD) {
            setFailure(failure, Blame::BadFile, "input damaged: an unknown block type after frame %u", images);
        } else {
            // giflib does not always say why (a bad LZW code size leaves
            // the error as it was).
            const char* why = error == D_GIF_ERR_READ_FAILED ? nullptr : GifErrorString(error);
            setFailure(failure, Blame::BadFile, "input damaged: %s %u: %s", what, images,
                       why != nullptr ? why : "the data cannot be decoded");
        }
        return 1;
    }

    int open(const std::uint8_t* data, std::size_t size, Failure& failure) noexcept {
        reader = MemoryReader{data, size, 0};
        int error = 0;
        gif.reset(DGifOpen(&reader, readFromMemory, &error));
        if (gif != nullptr) return 0;
        if (error == D_GIF_ERR_NOT_ENOUGH_MEM)
            setFailure(failure, Blame::OutOfMemory, "not enough memory for reading the file");
        else if (error == D_GIF_ERR_NOT_GIF_FILE)
            setFailure(failure, Blame::BadFile, "not a GIF file");
        else
            setFailure(failure, Blame::BadFile, "input damaged: the file ends inside its header");
        return 1;
    }

    // The next record, or false at the end: the trailer, or the end of the
    // data where a block would begin (many files have no trailer).
    bool nextRecord(GifRecordType& type, bool& ok, Failure& failure) noexcept {
        ok = true;
        if (atEnd()) return false;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            ok = failed(failure, "the block after frame") == 0;
            return false;
        }
        return type != TERMINATE_RECORD_TYPE;
    }

    // Reads an image descriptor after checking its rectangle against the
    // screen and the limits, before giflib sizes anything by it.
    int imageDescriptor(const Limits& limits, PixelRect& clipped, Failure& failure) noexcept {
        const std::uint32_t number = images + 1;
        if (reader.size - reader.pos < 9) {
            ++images;
            return failed(failure, "frame");
        }
        const std::uint8_t* d = reader.data + reader.pos;
        const std::uint32_t left = peekLE16(d), top = peekLE16(d + 2), width = peekLE16(d + 4),
                            height = peekLE16(d + 6);
        const auto screen_w = static_cast<std::uint32_t>(gif->SWidth),
                   screen_h = static_cast<std::uint32_t>(gif->SHeight);
        if (width == 0 || height == 0)
            return setFailure(failure, Blame::BadFile, "frame %u is empty (%ux%u)", number, width, height), 1;
        if (left >= screen_w || top >= screen_h)
            return setFailure(failure, Blame::BadFile, "frame %u (%ux%u at %u,%u) lies outside the %ux%u screen",
                              number, width, height, left, top, screen_w, screen_h),
                   1;
        if (std::uint64_t{width} * height > limits.max_pixels)
            return setLimitFailure(failure, Limit::Pixels,
                                   "frame %u of %u×%u is over the %llu-pixel limit (--max-pixels)", number, width,
                                   height, static_cast<unsigned long long>(limits.max_pixels)),
                   1;
        ++images;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            // The LZW minimum code size is the last byte giflib read.
            if (!atEnd() && reader.pos > 0 && reader.data[reader.pos - 1] >= 12)
                return setFailure(failure, Blame::BadFile, "input damaged: frame %u: bad LZW code size %u", images,
                                  reader.data[reader.pos - 1]),
                       1;
            return failed(failure, "frame");
        }
        forgetSavedImages(gif.get());
        clipped = {left, top, std::min(left + width, screen_w), std::min(top + height, screen_h)};
        return 0;
    }

    // Reads an extension to its end; a Graphic Control Extension fills
    // `control`, a looping application extension `loops`.
    int extension(Control& control, bool& control_seen, int& loops, Failure& failure) noexcept {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
            return failed(failure, "the extension after frame");
        bool looping = false;
        if (block != nullptr && code == GRAPHICS_EXT_FUNC_CODE) {
            GraphicsControlBlock gcb;
            if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
                control.disposal = gcb.DisposalMode;
                control.transparent = gcb.TransparentColor;
                control.delay_cs = gcb.DelayTime;
                control_seen = true;
            }
        } else if (block != nullptr && code == APPLICATION_EXT_FUNC_CODE && block[0] == 11) {
            looping = std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0;
        }
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                return failed(failure, "the extension after frame");
            // The first sub-block of a looping extension: 1, then the count.
            if (looping && block != nullptr && block[0] >= 3 && block[1] == 1) {
                if (loops < 0) loops = static_cast<int>(peekLE16(block + 2));
                looping = false;
            }
        }
        return 0;
    }
};

class GifSource final : public ComposedSource {
public:
    int open(const std::uint8_t* data, std::size_t size, const Limits& limits, ComposedInfo& info,
             Failure& failure) noexcept {
        limits_ = limits;
        // Walked once to its end, image data skipped: the frame count, the
        // plays, and every structural fault before anything is composed.
        Walk scan;
        if (scan.open(data, size, failure) != 0) return 1;
        const auto width = static_cast<std::uint32_t>(scan.gif->SWidth),
                   height = static_cast<std::uint32_t>(scan.gif->SHeight);
        if (width == 0 || height == 0)
            return setFailure(failure, Blame::BadFile, "the logical screen is empty (%ux%u)", width, height), 1;
        if (std::uint64_t{width} * height > limits.max_pixels)
            return setLimitFailure(failure, Limit::Pixels, "canvas %u×%u is over the %llu-pixel limit (--max-pixels)",
                                   width, height, static_cast<unsigned long long>(limits.max_pixels)),
                   1;
        int loops = -1;
        GifRecordType type{};
        bool ok = true;
        while (scan.nextRecord(type, ok, failure)) {
            if (type == IMAGE_DESC_RECORD_TYPE) {
                PixelRect r;
                if (scan.imageDescriptor(limits, r, failure) != 0) return 1;
                int code_size = 0;
                GifByteType* block = nullptr;
                if (DGifGetCode(scan.gif.get(), &code_size, &block) == GIF_ERROR) return scan.failed(failure, "frame");
                while (block != nullptr)
                    if (DGifGetCodeNext(scan.gif.get(), &block) == GIF_ERROR) return scan.failed(failure, "frame");
            } else if (type == EXTENSION_RECORD_TYPE) {
                Control ignored;
                bool seen = false;
                if (scan.extension(ignored, seen, loops, failure) != 0) return 1;
            }
        }
        if (!ok) return 1;
        if (scan.images == 0) return setFailure(failure, Blame::BadFile, "the GIF file holds no image"), 1;
        info.width = width;
        info.height = height;
        info.frames = scan.images;
        // No looping extension: played once; a count of N repeats N times.
        info.plays = loops < 0 ? 1 : loops == 0 ? 0 : static_cast<std::uint32_t>(loops) + 1;
        // The canvas, the canvas to restore, a row; giflib's tables.
        info.own_bytes = 2 * (std::uint64_t{width} * height * 4) + 65536 + 65536;
        info_ = info;
        return walk_.open(data, size, failure);
    }

    int next(ComposedFrame& frame, Failure& failure) noexcept override {
        if (canvas_.empty() && allocate(failure) != 0) return 1;
        const std::uint32_t w = info_.width, h = info_.height;
        const std::size_t stride = std::size_t{w} * 4;
        Control control;
        bool control_seen = false;
        GifRecordType type{};
        bool ok = true;
        int loops = 0;
        for (;;) {
            if (!walk_.nextRecord(type, ok, failure)) {
                if (ok)
                    setFailure(failure, Blame::Internal, "internal error: the GIF file ends before frame %u",
                               walk_.images + 1);
                return 1;
            }
            if (type == IMAGE_DESC_RECORD_TYPE) break;
            if (type == EXTENSION_RECORD_TYPE && walk_.extension(control, control_seen, loops, failure) != 0) return 1;
        }
        PixelRect r;
        if (walk_.imageDescriptor(limits_, r, failure) != 0) return 1;
        GifFileType* gif = walk_.gif.get();
        const ColorMapObject* map = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
        if (map == nullptr || map->Colors == nullptr)
            return setFailure(failure, Blame::BadFile, "frame %u has no colour table", walk_.images), 1;

        // What the frame before left behind.
        PixelRect changed = first_ ? PixelRect{0, 0, w, h} : r;
        if (disposal_ == 2 || disposal_ == 3) {
            for (std::uint32_t y = last_.y0; y < last_.y1; ++y) {
                std::uint8_t* row = canvas_.data() + y * stride + std::size_t{last_.x0} * 4;
                const std::size_t span = std::size_t{last_.width()} * 4;
                if (disposal_ == 2)
                    std::memset(row, 0, span);
                else
                    std::memcpy(row, saved_.data() + (row - canvas_.data()), span);
            }
            unite(changed, last_);
        }
        disposal_ = control.disposal;
        last_ = r;
        first_ = false;
        if (disposal_ == 3) std::memcpy(saved_.data(), canvas_.data(), canvas_.count);

        // Colours by index; an index the table does not fill is opaque
        // black, a table of fewer than 256 entries padded so.
        std::uint8_t colours[256][4] = {};
        for (int i = 0; i < 256; ++i) colours[i][3] = 255;
        for (int i = 0; i < map->ColorCount && i < 256; ++i) {
            colours[i][0] = map->Colors[i].Red;
            colours[i][1] = map->Colors[i].Green;
            colours[i][2] = map->Colors[i].Blue;
        }
        const auto fw = static_cast<std::uint32_t>(gif->Image.Width),
                   fh = static_cast<std::uint32_t>(gif->Image.Height);
        const auto left = static_cast<std::uint32_t>(gif->Image.Left), top = static_cast<std::uint32_t>(gif->Image.Top);
        const bool interlaced = gif->Image.Interlace;
        for (std::uint32_t i = 0; i < fh; ++i) {
            const std::uint32_t y = interlaced ? interlacedRow(i, fh) : i;
            if (DGifGetLine(gif, line_.data(), static_cast<int>(fw)) == GIF_ERROR)
                return walk_.failed(failure, "the image data of frame");
            const std::uint32_t cy = top + y;
            if (cy < h) {
                std::uint8_t* out = canvas_.data() + cy * stride + std::size_t{left} * 4;
                const std::uint32_t visible = std::min(fw, w - left);
                for (std::uint32_t x = 0; x < visible; ++x, out += 4) {
                    const std::uint8_t index = line_[x];
                    if (index != control.transparent) std::memcpy(out, colours[index], 4);
                }
            }
        }
        frame.rgba = canvas_.data();
        frame.changed = changed;
        frame.delay = {static_cast<std::uint16_t>(control.delay_cs <= 1 ? 10 : control.delay_cs), 100};
        frame.short_delay = control.delay_cs <= 1;
        return 0;
    }

private:
    int allocate(Failure& failure) noexcept {
        const std::uint64_t bytes = std::uint64_t{info_.width} * info_.height * 4;
        if (allocateArray(canvas_, bytes) != 0 || allocateArray(saved_, bytes) != 0 ||
            allocateArray(line_, 65536) != 0) {
            setFailure(failure, Blame::OutOfMemory, "not enough memory for a canvas of %u×%u", info_.width,
                       info_.height);
            return 1;
        }
        return 0;
    }

    Limits limits_;
    ComposedInfo info_;
    Walk walk_;
    ByteBlock canvas_, saved_, line_;
    bool first_ = true;
    int disposal_ = 0;  // of the frame before
    PixelRect last_;    // its rectangle on the screen
};

}  // namespace

std::unique_ptr<ComposedSource> openGifSource(const std::uint8_t* data, std::size_t size, const Limits& limits,
                                              ComposedInfo& info, Failure& failure) noexcept {
    std::unique_ptr<GifSource> source(new (std::nothrow) GifSource);
    if (source == nullptr) {
        setFailure(failure, Blame::OutOfMemory, "not enough memory for reading the file");
        return nullptr;
    }
    if (source->open(data, size, limits, info, failure) != 0) return nullptr;
    return source;
}

}  // namespace kinetrim
