#include "reader/reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "core/chunk_stream.h"
#include "core/output_file.h"
#include "core/png.h"
#include "reader/canvas_store.h"
#include "reader/compose.h"
#include "reader/composed_source.h"
#include "reader/file_facts.h"
#include "reader/unfilter.h"

namespace kinetrim {

namespace {

constexpr std::uint32_t kMaxDimension = 0x7FFFFFFFu;
// Every frame needs an fcTL chunk (38 bytes) and at least one image data
// chunk with a byte of data (13 bytes).
constexpr std::uint64_t kMinBytesPerFrame = 38 + 13;

constexpr std::size_t kChunkBufferSize = 1 << 16;

struct FrameState {
    std::uint32_t width = 0, height = 0, x_offset = 0, y_offset = 0;
    DisposeOp dispose_op = DisposeOp::None;
    BlendOp blend_op = BlendOp::Source;
    ImagePasses passes;

    PixelRect rect() const noexcept { return {x_offset, y_offset, x_offset + width, y_offset + height}; }
};

bool typeIs(const char type[4], const char* name) noexcept {
    return std::memcmp(type, name, 4) == 0;
}

bool isLetter(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool depthAllowed(std::uint8_t colour_type, std::uint8_t depth) noexcept {
    switch (colour_type) {
        case 0:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6:
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

// Everything one load works with.
struct Load {
    Load(ByteSource s, std::uint64_t size, Animation& a, ProgressSink& p, const LoadOptions& o) noexcept
        : source(s),
          total_size(size),
          animation(a),
          progress(p),
          encoder_blocks(o.blocks == CanvasBlocks::EncoderInput),
          keep(o.keep),
          stored(o.stored),
          keep_stored(o.stored != nullptr),
          limits(o.limits) {}

    ByteSource source;
    std::uint64_t total_size;  // of the input, or UINT64_MAX when unknown
    Animation& animation;
    ProgressSink& progress;
    // Keep only the block the encoder reads (gray, RGB and palette input:
    // the native block while it is exact, else the RGBA block).
    bool encoder_blocks;
    ChunkTypeSet keep;     // the kept-chunk types asked for
    StoredImages* stored;  // where the stored images go, when asked for
    bool keep_stored;      // still keeping them
    Limits limits;

    // From IHDR.
    std::uint32_t width = 0, height = 0;
    std::uint8_t bit_depth = 0, colour_type = 0;
    bool interlaced = false;
    std::uint32_t pixel_bits = 0, pixel_bytes = 1;
    CanvasStore store;

    ColourState colour;
    int transparent_index = -1;

    FrameState frame;
    std::uint32_t fctl_count = 0;
    std::uint64_t pending = 0;  // compressed bytes of the frame so far
    bool actl_seen = false;
    bool idat_seen = false;
    bool image_data_seen = false;  // IDAT or fdAT
    bool plte_seen = false, trns_seen = false;
    bool drawn = false;  // a frame has been composed
    // The frame-by-frame decode: a slot the last chunk finished (or -1), and
    // where it may differ from the slot before it.
    std::int64_t completed = -1;
    PixelRect completed_changed;

    ImageInflate inflate;
    ByteBlock filtered;      // one frame's filtered rows, up to the whole canvas
    ByteBlock deinterlaced;  // the rows of an interlaced frame in order
    ByteBlock chunk_buffer;  // image data read from a file on its way to zlib

    // Record why the load fails (the first reason holds) and return 1.
    int fail(Blame blame, const char* format, ...) noexcept __attribute__((format(printf, 3, 4)));
    int bad(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    int truncated() noexcept { return bad("file ends before IEND"); }
    int noMemoryFor(const char* what) noexcept { return fail(Blame::OutOfMemory, "not enough memory for %s", what); }
    Failure& failure() noexcept { return animation.failure; }

    // "frame 3", or the image that has no frame control chunk.
    const char* frameName(char (&buffer)[40]) const noexcept {
        if (fctl_count == 0) return animation.num_frames == 0 ? "the image" : "the hidden default image";
        std::snprintf(buffer, sizeof buffer, "frame %u", fctl_count);
        return buffer;
    }
};

int Load::fail(Blame blame, const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    setFailureV(animation.failure, blame, format, args);
    va_end(args);
    return 1;
}

int Load::bad(const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    setFailureV(animation.failure, Blame::BadFile, format, args);
    va_end(args);
    return 1;
}

// Whether the chunks from here on lead to IEND before the input ends (CRCs
// and lengths are not checked beyond that). Consumes the source.
bool reachesIend(ByteSource& source) noexcept {
    for (;;) {
        std::uint32_t length = 0;
        char type[4];
        if (readBE32(source, length) != 0 || readBytes(source, type, 4) != 4) return false;
        if (typeIs(type, "IEND")) return true;
        if (skipBytes(source, std::uint64_t{length} + 4) != 0) return false;
    }
}

void resetAnimation(Animation& a) noexcept {
    a.releaseCanvases();
    a.source_format = SourceFormat::Png;
    a.short_delays = 0;
    a.width = a.height = 0;
    a.colour_type = a.bit_depth = 0;
    a.first_slot = a.num_frames = a.num_plays = 0;
    std::memset(a.palette, 0, sizeof a.palette);
    a.palette_count = 0;
    std::memset(a.trns, 255, sizeof a.trns);
    a.trns_length = 0;
    a.native_canvas_exact = true;
    a.kept.release();
    a.damage = InputDamage{};
    a.failure = Failure{};
}

int readHeader(Load& load) noexcept {
    std::uint8_t signature[8];
    if (readBytes(load.source, signature, 8) != 8 || std::memcmp(signature, kPngSignature, 8) != 0)
        return load.bad("not a PNG, GIF or WebP file");
    std::uint32_t length = 0;
    char type[4];
    std::uint8_t ihdr[13 + 4];
    if (readBE32(load.source, length) != 0 || readBytes(load.source, type, 4) != 4) return load.truncated();
    if (length != 13 || !typeIs(type, "IHDR")) return load.bad("the image header (IHDR) is missing or malformed");
    if (readBytes(load.source, ihdr, sizeof ihdr) != sizeof ihdr) return load.truncated();
    std::uint8_t typed[4 + 13];
    std::memcpy(typed, type, 4);
    std::memcpy(typed + 4, ihdr, 13);
    if (crc32(crc32(0L, Z_NULL, 0), typed, sizeof typed) != peekBE32(ihdr + 13)) ++load.animation.damage.crc_mismatches;
    load.width = peekBE32(ihdr);
    load.height = peekBE32(ihdr + 4);
    load.bit_depth = ihdr[8];
    load.colour_type = ihdr[9];
    // Interlace method 1 is Adam7; other values are read as no interlace.
    load.interlaced = ihdr[12] == 1;

    Animation& a = load.animation;
    a.width = load.width;
    a.height = load.height;
    a.bit_depth = load.bit_depth;
    a.colour_type = load.colour_type;

    if (load.width == 0 || load.height == 0 || load.width > kMaxDimension || load.height > kMaxDimension)
        return load.bad("the image size %ux%u is out of range (1 to 2147483647 each way)", load.width, load.height);
    if (!validColourType(load.colour_type)) return load.bad("colour type %u does not exist", load.colour_type);
    if (!depthAllowed(load.colour_type, load.bit_depth))
        return load.bad("bit depth %u is not allowed for colour type %u", load.bit_depth, load.colour_type);

    load.pixel_bits = nativeBytesPerPixel(load.colour_type) * load.bit_depth;
    load.pixel_bytes = (load.pixel_bits + 7) / 8;
    if (std::uint64_t{load.width} * load.height > load.limits.max_pixels) {
        setLimitFailure(load.failure(), Limit::Pixels, "canvas %u×%u is over the %llu-pixel limit (--max-pixels)",
                        load.width, load.height, static_cast<unsigned long long>(load.limits.max_pixels));
        return 1;
    }
    if (startStore(load.store, a, load.width, load.height, load.colour_type, load.encoder_blocks, load.failure()) != 0)
        return 1;

    load.frame.width = load.width;
    load.frame.height = load.height;
    const ImageLayout canvas{load.width, load.height, load.pixel_bits, load.interlaced};
    load.frame.passes = imagePasses(canvas);
    std::uint64_t rows_size = 0;
    if (load.frame.passes.too_large || checkedMul(rowBytes(load.pixel_bits, load.width), load.height, rows_size) != 0)
        return load.noMemoryFor("the image data of one frame");
    load.store.budget_bytes = memoryBudgetBytes(load.limits);
    load.store.fixed_bytes = load.frame.passes.total + (load.interlaced ? rows_size : 0) + kChunkBufferSize;
    if (allocateSlots(load.store, 1, load.failure()) != 0) return 1;
    if (allocateArray(load.filtered, load.frame.passes.total) != 0)
        return load.noMemoryFor("the image data of one frame");
    if (load.interlaced && allocateArray(load.deinterlaced, rows_size) != 0)
        return load.noMemoryFor("the image data of one frame");
    return 0;
}

// How clearing to transparent is said in the native layout: with the gray
// or RGB key, the transparent palette entry, or zero gray+alpha. Without a
// key, or with an index the palette does not fill, the native layout cannot
// say it exactly.
NativeClear nativeClear(const Load& load) noexcept {
    NativeClear c;
    const Animation& a = load.animation;
    switch (load.colour_type) {
        case 0:
            c.exact = c.has_pixel = load.colour.trns_length != 0;
            c.pixel[0] = static_cast<std::uint8_t>(load.transparent_index);
            break;
        case 2:
            c.exact = c.has_pixel = load.colour.trns_length != 0;
            c.pixel[0] = a.trns[1];
            c.pixel[1] = a.trns[3];
            c.pixel[2] = a.trns[5];
            break;
        case 3:
            c.has_pixel = load.transparent_index >= 0;
            c.pixel[0] = static_cast<std::uint8_t>(load.transparent_index);
            c.exact = c.has_pixel && static_cast<std::uint32_t>(load.transparent_index) < load.colour.palette_count;
            break;
        case 4:
            c.has_pixel = true;
            break;
        default:
            break;
    }
    return c;
}

void dropStoredImages(Load& load) noexcept {
    if (load.stored != nullptr) load.stored->release();
    load.keep_stored = false;
}

// Keeps the frame's rows, as RGBA, as the image of the current slot.
void keepStoredImage(Load& load, const FrameRows& rows) noexcept {
    Animation& a = load.animation;
    StoredImages& stored = *load.stored;
    if (stored.images == nullptr) {
        const std::uint64_t count = std::uint64_t{a.num_frames} + 1;
        stored.images.reset(new (std::nothrow) StoredImage[static_cast<std::size_t>(count)]);
        if (stored.images == nullptr) return dropStoredImages(load);
        stored.count = static_cast<std::uint32_t>(count);
    }
    const FrameState& f = load.frame;
    StoredImage& image = stored.images[load.store.current_slot];
    std::uint64_t pixels = 0, bytes = 0;
    if (checkedMul(f.width, f.height, pixels) != 0 || checkedMul(pixels, 4, bytes) != 0 ||
        allocateArray(image.rgba, bytes) != 0)
        return dropStoredImages(load);
    image.has_control = load.fctl_count > 0;
    image.x_offset = f.x_offset;
    image.y_offset = f.y_offset;
    image.width = f.width;
    image.height = f.height;
    image.delay = a.delays[load.store.current_slot];
    image.dispose_op = toByte(f.dispose_op);
    image.blend_op = toByte(f.blend_op);
    const CanvasWindow window{image.rgba.data(), static_cast<std::size_t>(f.width) * 4};
    // Drawn on a canvas of its own: what the compositor notes about
    // exactness concerns the load's canvases, not this one.
    ColourState colour = load.colour;
    if (load.colour_type != 4) {
        composeFrame(load.colour_type, rows, CanvasWindow{}, window, kBlendSource, load.bit_depth, colour);
        return;
    }
    // Gray and alpha into the front of the block, then spread to RGBA from
    // the last pixel back, which never overtakes a pixel not yet read.
    std::uint8_t* p = image.rgba.data();
    composeFrame(4, rows, CanvasWindow{p, static_cast<std::size_t>(f.width) * 2}, CanvasWindow{}, kBlendSource,
                 load.bit_depth, colour);
    for (std::uint64_t i = pixels; i-- > 0;) {
        const std::uint8_t gray = p[2 * i], alpha = p[2 * i + 1];
        p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = gray;
        p[4 * i + 3] = alpha;
    }
}

// Whether the frame, drawn OVER, puts a partly transparent pixel of its
// stored image over a partly transparent pixel of the current slot.
bool blendsPartialOverPartial(Load& load, const StoredImage& image) noexcept {
    const FrameState& f = load.frame;
    if (f.blend_op == BlendOp::Source) return false;
    CanvasStore& store = load.store;
    CanvasWindow dest;
    std::uint32_t bpp = 0;
    if (store.keep_rgba) {
        dest = rgbaWindow(store, store.current_slot, f.x_offset, f.y_offset);
        bpp = 4;
    } else if (load.colour_type == 4) {
        dest = nativeWindow(store, store.current_slot, f.x_offset, f.y_offset);
        bpp = 2;
    } else {
        // The native block alone: gray and RGB alphas are 0 or 255, and a
        // palette pixel to be blended has turned the load to RGBA already.
        return false;
    }
    const std::uint8_t* src = image.rgba.data();
    const std::uint8_t* row = dest.first;
    for (std::uint32_t y = 0; y < f.height; ++y, row += dest.stride) {
        for (std::uint32_t x = 0; x < f.width; ++x, src += 4) {
            const std::uint8_t sa = src[3];
            if (sa == 0 || sa == 255) continue;
            const std::uint8_t da = row[std::size_t{x} * bpp + bpp - 1];
            if (da != 0 && da != 255) return true;
        }
    }
    return false;
}

// Inflates the rest of the pending frame and draws it into the current slot.
int composePending(Load& load) noexcept {
    FrameState& f = load.frame;
    load.pending = 0;
    load.store.drawn = PixelRect{};
    if (damagedAfterRows(load.inflate)) ++load.animation.damage.broken_streams;
    if (inflateAndUnfilter(load.inflate, load.filtered.data(), f.passes, load.pixel_bytes) != 0) {
        char name[40];
        if (load.inflate.damaged && !load.inflate.ended)
            return load.bad("the compressed image data of %s is damaged", load.frameName(name));
        return load.bad("the image data of %s ends before its last row", load.frameName(name));
    }
    FrameRows rows;
    rows.width = f.width;
    rows.height = f.height;
    if (load.interlaced) {
        const ImageLayout layout{f.width, f.height, load.pixel_bits, true};
        deinterlace(load.filtered.data(), f.passes, layout, load.deinterlaced.data());
        rows.first = load.deinterlaced.data();
        rows.stride = static_cast<std::size_t>(rowBytes(load.pixel_bits, f.width));
    } else {
        rows.first = load.filtered.data() + 1;
        rows.stride = static_cast<std::size_t>(f.passes.pass[0].row_bytes + 1);
    }
    load.drawn = true;
    // The first frame is drawn on a transparent black canvas; where it does
    // not cover the canvas, the native layout must say transparent too.
    CanvasStore& store = load.store;
    if (load.fctl_count == 1 &&
        (f.x_offset != 0 || f.y_offset != 0 || f.width != load.width || f.height != load.height)) {
        const NativeClear clear = nativeClear(load);
        if (guardExactness(store, clear.exact, load.colour, load.failure()) != 0) return 1;
        // The slot has not been drawn on yet: it is still all zero.
        clearCurrentOnZeros(store, PixelRect{0, 0, load.width, load.height}, clear, load.colour);
    }
    if (nativeAlone(store)) {
        const CanvasWindow base = nativeWindow(store, store.current_slot, f.x_offset, f.y_offset);
        const bool keeps =
            frameKeepsNativeExact(rows, base, load.colour_type, toByte(f.blend_op), load.bit_depth, load.colour);
        if (guardExactness(store, keeps, load.colour, load.failure()) != 0) return 1;
    }
    if (load.keep_stored) {
        keepStoredImage(load, rows);
        StoredImages& stored = *load.stored;
        if (load.keep_stored && !stored.blends_partial_over_partial)
            stored.blends_partial_over_partial = blendsPartialOverPartial(load, stored.images[store.current_slot]);
    }
    const CanvasWindow native = nativeWindow(store, store.current_slot, f.x_offset, f.y_offset);
    const CanvasWindow rgba = rgbaWindow(store, store.current_slot, f.x_offset, f.y_offset);
    composeFrame(load.colour_type, rows, native, rgba, toByte(f.blend_op), load.bit_depth, load.colour);
    markDrawn(store, f.rect());
    return settle(store, load.colour, load.failure());
}

// Reads `n` bytes of a chunk into `to` (up to `keep` of them) and drops the
// rest. Returns the number kept, and fails when the input ends early.
int readKept(Load& load, std::uint32_t n, std::uint8_t* to, std::uint32_t keep, std::uint32_t& kept) noexcept {
    const std::uint32_t wanted = std::min(n, keep);
    kept = static_cast<std::uint32_t>(readBytes(load.source, to, wanted));
    if (kept != wanted || skipBytes(load.source, n - wanted) != 0) return load.truncated();
    return 0;
}

int readPalette(Load& load, std::uint32_t length) noexcept {
    // The count is the entries the chunk began, at most 256.
    std::uint32_t kept = 0;
    const int status = readKept(load, length, &load.animation.palette[0][0], 768, kept);
    load.colour.palette_count = (kept + 2) / 3;
    return status;
}

int readTransparency(Load& load, std::uint32_t length) noexcept {
    Animation& a = load.animation;
    ColourState& colour = load.colour;
    std::uint32_t kept = 0;
    const int status = readKept(load, length, a.trns, 256, kept);
    colour.trns_length = kept;
    const std::uint8_t depth = load.bit_depth;
    // A key above what the bit depth can hold matches no sample: no key.
    const std::uint32_t key_limit = depth < 16 ? 1u << depth : 65536;
    switch (load.colour_type) {
        case 0: {
            const std::uint32_t key = peekBE16(a.trns);
            if (colour.trns_length != 2 || key >= key_limit) {
                colour.trns_length = 0;
                break;
            }
            colour.key_samples[0] = static_cast<std::uint16_t>(key);
            if (depth == 16) {
                a.trns[1] = a.trns[0];
                a.trns[0] = 0;
            } else {
                a.trns[1] = static_cast<std::uint8_t>(key * (depth == 1 ? 255 : depth == 2 ? 85 : depth == 4 ? 17 : 1));
            }
            load.transparent_index = a.trns[1];
            break;
        }
        case 2: {
            const std::uint32_t r = peekBE16(a.trns), g = peekBE16(a.trns + 2), b = peekBE16(a.trns + 4);
            if (colour.trns_length != 6 || r >= key_limit || g >= key_limit || b >= key_limit) {
                colour.trns_length = 0;
                break;
            }
            colour.key_samples[0] = static_cast<std::uint16_t>(r);
            colour.key_samples[1] = static_cast<std::uint16_t>(g);
            colour.key_samples[2] = static_cast<std::uint16_t>(b);
            if (depth == 16) {
                for (int i = 0; i < 6; i += 2) {
                    a.trns[i + 1] = a.trns[i];
                    a.trns[i] = 0;
                }
            }
            break;
        }
        case 3:
            for (std::uint32_t i = 0; i < kept && load.transparent_index < 0; ++i) {
                if (a.trns[i] == 0) {
                    load.transparent_index = static_cast<int>(i);
                    break;
                }
            }
            break;
        default:
            break;
    }
    return status;
}

// PNG allows one PLTE and one tRNS, both before the image data: a later one
// would change how frames already drawn read, so such files are refused.
int checkColourChunk(Load& load, bool& seen, const char* after_data, const char* second) noexcept {
    if (load.image_data_seen) return load.bad("%s", after_data);
    if (seen) return load.bad("%s", second);
    seen = true;
    return 0;
}

// Grows `array` to hold at least `count` elements, keeping its contents.
template <class T>
int reserveArray(Array<T>& array, std::uint64_t count) noexcept {
    if (count <= array.count) return 0;
    Array<T> bigger;
    if (allocateArray(bigger, std::max<std::uint64_t>(count, 2 * std::uint64_t{array.count})) != 0) return 1;
    if (array.count != 0) std::memcpy(bigger.data(), array.data(), array.count * sizeof(T));
    array = std::move(bigger);
    return 0;
}

// An ancillary chunk of a kind asked for: its data is appended to the kept
// chunks, or skipped when it is not to be kept (a colour chunk after the
// image data, or a second of its type).
int readKeptChunk(Load& load, int kind, std::uint32_t length) noexcept {
    KeptChunks& kept = load.animation.kept;
    const ChunkTypeSet bit = ChunkTypeSet{1} << kind;
    const bool colour = (bit & kColourChunks) != 0;
    if (colour && (load.image_data_seen || (kept.types & bit) != 0))
        return skipBytes(load.source, length) != 0 ? load.truncated() : 0;
    // A chunk longer than the input holds cannot be read whole: fail before
    // allocating for it.
    if (load.total_size != UINT64_MAX && length > load.total_size) return load.truncated();
    if (reserveArray(kept.list, std::uint64_t{kept.count} + 1) != 0 ||
        reserveArray(kept.bytes, kept.used + length) != 0)
        return load.noMemoryFor("the kept chunks");
    std::uint8_t* to = kept.bytes.data() + kept.used;
    if (length != 0 && readBytes(load.source, to, length) != length) return load.truncated();
    KeptChunk& chunk = kept.list[kept.count++];
    chunk.kind = static_cast<std::uint8_t>(kind);
    chunk.offset = kept.used;
    chunk.length = length;
    kept.used += length;
    kept.types |= bit;
    return 0;
}

int readAnimationControl(Load& load, std::uint32_t length) noexcept {
    if (load.actl_seen) return load.bad("the animation control chunk (acTL) appears twice");
    if (load.idat_seen) return load.bad("the animation control chunk (acTL) comes after the image data");
    if (length != 8) return load.bad("the animation control chunk (acTL) has %u bytes instead of 8", length);
    load.actl_seen = true;
    std::uint32_t num_frames = 0, num_plays = 0;
    if (readBE32(load.source, num_frames) != 0 || readBE32(load.source, num_plays) != 0) return load.truncated();
    if (load.total_size != UINT64_MAX && num_frames > load.total_size / kMinBytesPerFrame) {
        // A file cut short fails this too; say which it is. The walk starts
        // after this chunk's CRC.
        if (skipBytes(load.source, 4) != 0 || !reachesIend(load.source)) return load.truncated();
        return load.bad("the frame count in the header is larger than the file can hold");
    }
    Animation& a = load.animation;
    a.num_frames = 0;
    if (allocateSlots(load.store, std::uint64_t{num_frames} + 1, load.failure()) != 0) return 1;
    a.num_frames = num_frames;
    a.num_plays = num_plays;
    reportPercent(load.progress, ProgressPlan::kAnimationControl, ProgressPlan::kLoadRange);
    return 0;
}

// Draws the pending frame into the current slot and makes the next slot
// what the frame's disposal leaves for the frame after it:
// - PREVIOUS: the current slot as it was before the frame was drawn, so it
//   is copied first;
// - NONE: a copy of the current slot as drawn;
// - BACKGROUND: that copy with the frame's rectangle cleared to transparent;
// - after a hidden default image (image data before the first fcTL): a
//   blank canvas, whatever its disposal says.
int finishFrame(Load& load) noexcept {
    CanvasStore& store = load.store;
    const DisposeOp dispose = load.frame.dispose_op;
    if (dispose == DisposeOp::Previous) prepareNextSlot(store);
    if (composePending(load) != 0) return 1;
    // Restored to the slot as it was before the frame was drawn.
    if (dispose == DisposeOp::Previous) store.changed_next = store.drawn;
    load.completed = store.current_slot;
    load.completed_changed = store.changed_current;
    if (load.fctl_count == 0) {
        blankNext(store);
    } else if (dispose != DisposeOp::Previous) {
        prepareNextSlot(store);
        if (dispose == DisposeOp::Background) {
            const NativeClear clear = nativeClear(load);
            if (guardExactness(store, clear.exact, load.colour, load.failure()) != 0) return 1;
            clearNext(store, load.frame.rect(), clear, load.colour);
            if (settle(store, load.colour, load.failure()) != 0) return 1;
        }
    }
    return 0;
}

int readFrameControl(Load& load, std::uint32_t length) noexcept {
    Animation& a = load.animation;
    if (checkDeadline(load.limits, load.failure()) != 0) return 1;
    if (length != 26)
        return load.bad("frame control chunk (fcTL) %u has %u bytes instead of 26", load.fctl_count + 1, length);
    if (!load.actl_seen)
        return load.bad("a frame control chunk (fcTL) comes before any animation control chunk (acTL)");
    if (load.fctl_count == a.num_frames)
        return load.bad("the file has more frames than its header announces (%u)", a.num_frames);
    if (load.pending == 0) {
        // Image data must separate frames; only the first fcTL may come
        // before any, and then the default image is frame 1.
        if (load.fctl_count != 0) return load.bad("frame %u has no image data", load.fctl_count);
        a.first_slot = 1;
        blankNext(load.store);
    } else if (finishFrame(load) != 0) {
        return 1;
    }
    advanceSlot(load.store);

    std::uint8_t d[26];
    if (readBytes(load.source, d, 26) != 26) return load.truncated();
    FrameState& f = load.frame;
    f.width = peekBE32(d + 4);
    f.height = peekBE32(d + 8);
    f.x_offset = peekBE32(d + 12);
    f.y_offset = peekBE32(d + 16);
    FrameDelay delay;
    delay.delay_num = static_cast<std::uint16_t>(peekBE16(d + 20));
    delay.delay_den = static_cast<std::uint16_t>(peekBE16(d + 22));
    // Disposal values the format does not define leave the canvas as it is;
    // every blend value but SOURCE draws OVER.
    f.dispose_op = d[24] == 1 ? DisposeOp::Background : d[24] == 2 ? DisposeOp::Previous : DisposeOp::None;
    f.blend_op = d[25] == 0 ? BlendOp::Source : BlendOp::Over;
    const std::uint32_t number = load.fctl_count + 1;
    if (f.width == 0 || f.height == 0) return load.bad("frame %u is empty (%ux%u)", number, f.width, f.height);
    if (std::uint64_t{f.x_offset} + f.width > load.width || std::uint64_t{f.y_offset} + f.height > load.height)
        return load.bad("frame %u (%ux%u at %u,%u) lies outside the %ux%u canvas", number, f.width, f.height,
                        f.x_offset, f.y_offset, load.width, load.height);
    if (load.fctl_count == 0) {
        f.blend_op = BlendOp::Source;
        if (f.dispose_op == DisposeOp::Previous) f.dispose_op = DisposeOp::Background;
    }
    // Without transparency every gray, RGB or palette pixel is opaque.
    if (load.colour_type <= 3 && load.colour.trns_length == 0) f.blend_op = BlendOp::Source;
    // Never larger than the canvas's, which fitted.
    f.passes = imagePasses(ImageLayout{f.width, f.height, load.pixel_bits, load.interlaced});
    ++load.fctl_count;
    a.delays[load.fctl_count] = delay;
    return 0;
}

// Feeds `n` bytes of image data from the input into the pending frame.
int readImageData(Load& load, std::uint64_t n) noexcept {
    if (n == 0) return 0;
    if (load.pending == 0) beginImage(load.inflate, load.filtered.data(), load.frame.passes.total);
    load.pending += n;
    ByteSource& s = load.source;
    if (s.file == nullptr) {
        const std::size_t available = s.size - s.pos;
        const std::size_t taken = n < available ? static_cast<std::size_t>(n) : available;
        feedImage(load.inflate, s.data + s.pos, taken);
        addToCrc(s, s.data + s.pos, taken);
        s.pos += taken;
        return taken == n ? 0 : load.truncated();
    }
    while (n > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, kChunkBufferSize));
        const std::size_t got = readBytes(s, load.chunk_buffer.data(), step);
        feedImage(load.inflate, load.chunk_buffer.data(), got);
        if (got != step) return load.truncated();
        n -= step;
    }
    return 0;
}

// Where one step of the chunk walk left it.
enum class ChunkStep {
    Next,    // a chunk was read; the walk goes on
    End,     // IEND was reached with every frame in place
    Failed,  // the load fails, with animation.failure saying why
};

// A step that failed, once `recorded` (1) the reason.
ChunkStep failedStep(int recorded) noexcept {
    static_cast<void>(recorded);
    return ChunkStep::Failed;
}

// Reads one chunk.
ChunkStep walkChunk(Load& load) noexcept {
    Animation& a = load.animation;
    {
        std::uint32_t length = 0;
        char type[4];
        if (readBE32(load.source, length) != 0) return failedStep(load.truncated());
        beginCrc(load.source);
        if (readBytes(load.source, type, 4) != 4) return failedStep(load.truncated());
        int status = 0;
        if (typeIs(type, "IEND")) {
            if (load.pending == 0) {
                if (load.fctl_count != 0) return failedStep(load.bad("frame %u has no image data", load.fctl_count));
                return failedStep(load.bad("the file has no image data"));
            }
            if (composePending(load) != 0) return ChunkStep::Failed;
            load.completed = load.store.current_slot;
            load.completed_changed = load.store.changed_current;
            if (load.fctl_count != a.num_frames)
                return failedStep(load.bad("the file has %u frame%s but its header announces %u", load.fctl_count,
                                           load.fctl_count == 1 ? "" : "s", a.num_frames));
            // The file is complete; what follows only tells whether it is intact.
            std::uint8_t crc[4], after = 0;
            const bool skipped = skipBytes(load.source, length) == 0;
            const std::uint32_t computed = endCrc(load.source);
            if (!skipped || readBytes(load.source, crc, 4) != 4 || peekBE32(crc) != computed)
                ++a.damage.crc_mismatches;
            else if (readBytes(load.source, &after, 1) == 1)
                a.damage.data_after_iend = true;
            return ChunkStep::End;
        } else if (typeIs(type, "IDAT")) {
            load.idat_seen = load.image_data_seen = true;
            status = readImageData(load, length);
        } else if (typeIs(type, "fdAT")) {
            std::uint32_t sequence = 0;
            if (length < 4) return failedStep(load.bad("a frame data chunk (fdAT) is shorter than 4 bytes"));
            if (readBE32(load.source, sequence) != 0) return failedStep(load.truncated());
            load.image_data_seen = true;
            status = readImageData(load, length - 4);
        } else if (typeIs(type, "fcTL")) {
            status = readFrameControl(load, length);
        } else if (typeIs(type, "acTL")) {
            status = readAnimationControl(load, length);
        } else if (typeIs(type, "PLTE")) {
            if (checkColourChunk(load, load.plte_seen, "PLTE after image data", "second PLTE") != 0)
                return ChunkStep::Failed;
            status = readPalette(load, length);
        } else if (typeIs(type, "tRNS")) {
            if (checkColourChunk(load, load.trns_seen, "tRNS after image data", "second tRNS") != 0)
                return ChunkStep::Failed;
            status = readTransparency(load, length);
        } else {
            if (!isLetter(type[0]) || !isLetter(type[1]) || !isLetter(type[2]) || !isLetter(type[3]))
                return failedStep(load.bad("a chunk type is not four letters: the file is damaged"));
            // A critical chunk that is not understood changes how the image
            // reads: decoders must refuse the file.
            if (type[0] >= 'A' && type[0] <= 'Z') return failedStep(load.bad("unknown critical chunk %.4s", type));
            const int kind = keptChunkIndex(type);
            if (kind >= 0 && (load.keep & (ChunkTypeSet{1} << kind)) != 0)
                status = readKeptChunk(load, kind, length);
            else if (skipBytes(load.source, length) != 0)
                return failedStep(load.truncated());
        }
        if (status != 0) return ChunkStep::Failed;
        const std::uint32_t computed = endCrc(load.source);
        std::uint8_t crc[4];
        if (readBytes(load.source, crc, 4) != 4) return failedStep(load.truncated());
        if (peekBE32(crc) != computed) ++a.damage.crc_mismatches;
    }
    return ChunkStep::Next;
}

// Everything before the chunk walk. Returns 0, or 1 on failure.
int beginLoad(Load& load) noexcept {
    Animation& a = load.animation;
    if (openInflate(load.inflate) != 0 || allocateArray(load.chunk_buffer, kChunkBufferSize) != 0)
        return load.noMemoryFor("reading the file");
    if (readHeader(load) != 0) return 1;
    load.colour.palette = a.palette;
    load.colour.trns = a.trns;
    return 0;
}

// The outputs of a load that ended with `status`, on every path.
int endLoad(Load& load, int status) noexcept {
    Animation& a = load.animation;
    if (status == 0) status = settle(load.store, load.colour, load.failure());
    if (status != 0) dropStoredImages(load);
    // Of two blocks kept to the end, the encoder reads the exact native one.
    finishStore(load.store);
    a.palette_count = load.colour.palette_count;
    a.trns_length = load.colour.trns_length;
    a.native_canvas_exact = load.colour.native_exact;
    if (status != 0) load.fail(Blame::Internal, "internal error: the load failed without a reason");
    reportPercent(load.progress, ProgressPlan::kLoaded, ProgressPlan::kLoadRange);
    return status;
}

// The PNG and APNG reader behind the frame-source face: the chunk walk
// composes each frame by the APNG dispose and blend rules into the store.
class PngSource final : public FrameSource {
public:
    PngSource(ByteSource source, std::uint64_t size, Animation& a, ProgressSink& p, const LoadOptions& o) noexcept
        : load_(source, size, a, p, o) {}

    // Reads the signature and IHDR. With `ring`, the store holds two slots
    // of the `layouts` asked for (the only layout of gray+alpha and of RGBA
    // input is always kept); else the load's whole block. Returns 0, or 1
    // with the load ended and animation.failure set.
    int open(bool ring, const SlotLayouts& layouts) noexcept {
        load_.store.ring = ring;
        const int status = beginLoad(load_);
        CanvasStore& store = load_.store;
        if (ring) {
            store.keep_native = store.keep_native && (layouts.native || load_.colour_type == 4);
            store.keep_rgba = store.keep_rgba && (layouts.rgba || load_.colour_type == 6);
        }
        if (status != 0) {
            ended_ = true;
            return endLoad(load_, status);
        }
        // The ring's blocks of the header were made for both layouts.
        if (ring && !store.keep_native) load_.animation.native_canvases.release();
        if (ring && !store.keep_rgba) load_.animation.rgba_canvases.release();
        return 0;
    }

    SlotStatus next(DecodedSlot& out) noexcept override {
        if (ended_) return SlotStatus::End;
        for (;;) {
            load_.completed = -1;
            const ChunkStep step = walkChunk(load_);
            if (step == ChunkStep::Failed) {
                ended_ = true;
                endLoad(load_, 1);
                return SlotStatus::Failed;
            }
            if (step == ChunkStep::End) {
                ended_ = true;
                if (endLoad(load_, 0) != 0) return SlotStatus::Failed;
            }
            if (load_.completed >= 0) {
                describe(static_cast<std::uint32_t>(load_.completed), out);
                return SlotStatus::Ready;
            }
            if (step == ChunkStep::End) return SlotStatus::End;
        }
    }

    void dropNativeLayout() noexcept override {
        if (load_.colour_type == 4) return;  // its only layout
        load_.store.keep_native = false;
        load_.animation.native_canvases.release();
    }

private:
    void describe(std::uint32_t slot, DecodedSlot& out) noexcept {
        out.slot = slot;
        out.native = nativeWindow(load_.store, slot, 0, 0).first;
        out.rgba = rgbaWindow(load_.store, slot, 0, 0).first;
        const PixelRect whole{0, 0, load_.width, load_.height};
        const PixelRect r = slot < 2 ? whole : load_.completed_changed;
        out.x0 = r.x0;
        out.y0 = r.y0;
        out.x1 = r.x1;
        out.y1 = r.y1;
        out.native_exact = load_.colour.native_exact;
        out.palette_count = load_.colour.palette_count;
        out.trns_length = load_.colour.trns_length;
    }

    Load load_;
    bool ended_ = false;
};

// A whole load: every slot from the source into the block, and where each
// changed (kept only when memory for it can be had: it saves work, nothing
// depends on it). Returns 0, or 1 with animation.failure set.
int drainSource(FrameSource& source, Animation& animation) noexcept {
    DecodedSlot slot;
    SlotStatus status;
    bool keep = true;
    while ((status = source.next(slot)) == SlotStatus::Ready) {
        // The frame count is known by the first slot.
        const std::uint64_t count = std::uint64_t{animation.num_frames} + 1;
        if (keep && animation.changed.count != count) keep = allocateArray(animation.changed, count) == 0;
        if (keep && slot.slot < count) animation.changed[slot.slot] = {slot.x0, slot.y0, slot.x1, slot.y1};
    }
    return status == SlotStatus::End ? 0 : 1;
}

bool composedFormat(FileFormat format) noexcept {
    return format == FileFormat::Gif || format == FileFormat::WebP;
}

// What a composed source says of itself, as the Animation gives it: RGBA
// canvases; one frame is a still image in slot 0, more are slots 1 to n
// after a blank slot 0.
void describeComposed(Animation& a, SourceFormat format, const ComposedInfo& info) noexcept {
    a.source_format = format;
    a.width = info.width;
    a.height = info.height;
    a.colour_type = 6;
    a.bit_depth = 8;
    a.num_frames = info.frames > 1 ? info.frames : 0;
    a.first_slot = info.frames > 1 ? 1 : 0;
    a.num_plays = info.plays;
}

// The slot the `index`-th frame (from 0) of a composed source goes to.
std::uint32_t composedSlot(const Animation& a, std::uint32_t index) noexcept {
    return a.num_frames == 0 ? 0 : index + 1;
}

void noteFrame(Animation& a, std::uint32_t slot, const ComposedFrame& frame) noexcept {
    a.delays[slot] = frame.delay;
    if (frame.short_delay && a.num_frames > 0) ++a.short_delays;
}

// GIF and animated WebP, or frames from files, behind the frame-source face: their decoders give
// whole composed RGBA canvases, which go into the slots as they are (the
// ring hands out the decoder's own canvas).
class ComposedFrameSource final : public FrameSource {
public:
    ComposedFrameSource(std::unique_ptr<ComposedSource> composed, SourceFormat format, const ComposedInfo& info,
                        Animation& a, ProgressSink& p) noexcept
        : composed_(std::move(composed)), format_(format), info_(info), a_(a), progress_(p) {}

    // Describes the input in the Animation; for a load, allocates its block.
    int open(bool ring, const LoadOptions& options) noexcept {
        ring_ = ring;
        limits_ = options.limits;
        describeComposed(a_, format_, info_);
        int status = 0;
        if (ring) {
            if (allocateArray(a_.delays, std::uint64_t{a_.num_frames} + 1) != 0)
                status = setOutOfMemory("the frame delays");
        } else {
            status = startStore(store_, a_, a_.width, a_.height, 6, options.blocks == CanvasBlocks::EncoderInput,
                                a_.failure);
            store_.budget_bytes = memoryBudgetBytes(options.limits);
            store_.fixed_bytes = info_.own_bytes;
            if (status == 0) status = allocateSlots(store_, std::uint64_t{a_.num_frames} + 1, a_.failure);
            if (status == 0) reportPercent(progress_, ProgressPlan::kAnimationControl, ProgressPlan::kLoadRange);
        }
        return status == 0 ? 0 : end(1);
    }

    SlotStatus next(DecodedSlot& out) noexcept override {
        if (ended_) return SlotStatus::End;
        if (done_ == info_.frames) return end(0) == 0 ? SlotStatus::End : SlotStatus::Failed;
        ComposedFrame frame;
        if (checkDeadline(limits_, a_.failure) != 0 || composed_->next(frame, a_.failure) != 0) {
            end(1);
            return SlotStatus::Failed;
        }
        const std::uint32_t slot = composedSlot(a_, done_++);
        noteFrame(a_, slot, frame);
        out = DecodedSlot{};
        out.slot = slot;
        out.rgba = frame.rgba;
        if (!ring_) {
            std::uint8_t* canvas = rgbaWindow(store_, slot, 0, 0).first;
            std::memcpy(canvas, frame.rgba, store_.rgba.frame_size);
            out.rgba = canvas;
        }
        const PixelRect r = slot < 2 ? PixelRect{0, 0, a_.width, a_.height} : frame.changed;
        out.x0 = r.x0;
        out.y0 = r.y0;
        out.x1 = r.x1;
        out.y1 = r.y1;
        return SlotStatus::Ready;
    }

    void dropNativeLayout() noexcept override {}  // RGBA is its only layout

private:
    int setOutOfMemory(const char* what) noexcept {
        setFailure(a_.failure, Blame::OutOfMemory, "not enough memory for %s", what);
        return 1;
    }
    int end(int status) noexcept {
        ended_ = true;
        if (status != 0) setFailure(a_.failure, Blame::Internal, "internal error: the load failed without a reason");
        reportPercent(progress_, ProgressPlan::kLoaded, ProgressPlan::kLoadRange);
        return status;
    }

    std::unique_ptr<ComposedSource> composed_;
    SourceFormat format_;
    ComposedInfo info_;
    Animation& a_;
    ProgressSink& progress_;
    CanvasStore store_;  // a load's block (the Animation owns it)
    Limits limits_;      // the deadline, checked before each frame
    bool ring_ = false, ended_ = false;
    std::uint32_t done_ = 0;  // frames handed out
};

}  // namespace

int openFrameSource(std::unique_ptr<FrameSource>& source, ByteSource input, std::uint64_t size, Animation& animation,
                    ProgressSink& progress, const LoadOptions& options, const SourceStore& store) noexcept {
    source.reset();
    if (options.stored != nullptr) *options.stored = StoredImages{};
    // Their decoders read from memory; a file is read as PNG (loadAnimation
    // reads other formats into memory first).
    const FileFormat format = input.file == nullptr ? sniffFileFormat(input.data, input.size) : FileFormat::Png;
    if (composedFormat(format) || options.frame_files != nullptr) {
        ComposedInfo info;
        const bool files = options.frame_files != nullptr;
        const SourceFormat source_format = files                       ? SourceFormat::Frames
                                           : format == FileFormat::Gif ? SourceFormat::Gif
                                                                       : SourceFormat::WebP;
        std::unique_ptr<ComposedSource> composed =
            files ? openFrameFilesSource(*options.frame_files, options.limits, info, animation.failure)
                  : openComposedSource(format, input.data, input.size, options.limits, info, animation.failure);
        if (composed == nullptr) {
            setFailure(animation.failure, Blame::Internal, "internal error: the load failed without a reason");
            reportPercent(progress, ProgressPlan::kLoaded, ProgressPlan::kLoadRange);
            return 1;
        }
        auto* frames =
            new (std::nothrow) ComposedFrameSource(std::move(composed), source_format, info, animation, progress);
        source.reset(frames);
        if (frames == nullptr) {
            setFailure(animation.failure, Blame::OutOfMemory, "not enough memory for reading the file");
            return 1;
        }
        return frames->open(store.ring, options);
    }
    auto* png = new (std::nothrow) PngSource(input, size, animation, progress, options);
    source.reset(png);
    if (png == nullptr) {
        setFailure(animation.failure, Blame::OutOfMemory, "not enough memory for reading the file");
        return 1;
    }
    return png->open(store.ring, store.layouts);
}

namespace {

// A whole load: the source's slots into the canvas block.
int load(ByteSource input, std::uint64_t size, Animation& animation, ProgressSink& progress,
         const LoadOptions& options) noexcept {
    std::unique_ptr<FrameSource> source;
    if (openFrameSource(source, input, size, animation, progress, options, SourceStore{}) != 0) return 1;
    return drainSource(*source, animation);
}

}  // namespace

int openSlotDecoder(SlotDecoder& decoder, const std::uint8_t* data, std::size_t size, Animation& animation,
                    ProgressSink& progress, const SlotLayouts& layouts, const LoadOptions& options) noexcept {
    resetAnimation(animation);
    LoadOptions both = options;
    both.blocks = CanvasBlocks::Both;
    return openFrameSource(decoder.source, memorySource(data, size), size, animation, progress, both,
                           SourceStore{true, layouts});
}

SlotStatus decodeNextSlot(SlotDecoder& decoder, DecodedSlot& out) noexcept {
    return decoder.source != nullptr ? decoder.source->next(out) : SlotStatus::End;
}

void dropNativeLayout(SlotDecoder& decoder) noexcept {
    if (decoder.source != nullptr) decoder.source->dropNativeLayout();
}

namespace {

int composedBlockBytes(const ComposedInfo& info, CanvasBlockEstimate& e) noexcept;

// Composed input: every slot an RGBA canvas, and what the source holds.
int estimateComposed(FileFormat format, const std::uint8_t* data, std::size_t size, CanvasBlockEstimate& e) noexcept {
    e = CanvasBlockEstimate{};
    ComposedInfo info;
    Failure ignored;
    Limits unlimited;
    unlimited.max_pixels = UINT64_MAX;
    if (openComposedSource(format, data, size, unlimited, info, ignored) == nullptr) return 1;
    return composedBlockBytes(info, e);
}

int composedBlockBytes(const ComposedInfo& info, CanvasBlockEstimate& e) noexcept {
    const std::uint64_t slots = info.frames > 1 ? std::uint64_t{info.frames} + 1 : 1;
    std::uint64_t canvas = 0, block = 0;
    if (checkedMul(std::uint64_t{info.width} * info.height, 4, canvas) != 0 ||
        checkedMul(canvas + sizeof(FrameDelay), slots, block) != 0 || checkedAdd(block, info.own_bytes, e.bytes) != 0)
        e.bytes = UINT64_MAX;
    e.canvas = canvas == 0 && info.width != 0 && info.height != 0 ? UINT64_MAX : canvas;
    e.slots = slots;
    return 0;
}

int estimateFrom(ByteSource source, CanvasBlockEstimate& e) noexcept {
    e = CanvasBlockEstimate{};
    std::uint64_t& bytes = e.bytes;
    FileFacts facts;
    if (readFileFacts(source, facts, FactsReach::Header) != 0) return 1;
    const std::uint32_t width = facts.width, height = facts.height;
    const std::uint8_t colour_type = facts.colour_type;
    const std::uint64_t slots = facts.animated ? std::uint64_t{facts.announced_frames} + 1 : 1;
    // Gray, RGB and palette frames may end up as RGBA. Besides the slots and
    // their delays a load holds about two canvases of rows.
    const std::uint64_t pixel_bytes = colour_type == 4 ? 2 : 4;
    std::uint64_t canvas = 0, block = 0;
    if (checkedMul(std::uint64_t{width} * height, pixel_bytes, canvas) != 0 ||
        checkedMul(canvas + sizeof(FrameDelay), slots, block) != 0 || checkedAdd(block, 2 * canvas + 65536, bytes) != 0)
        bytes = UINT64_MAX;
    e.canvas = canvas == 0 && width != 0 && height != 0 ? UINT64_MAX : canvas;
    e.slots = slots;
    return 0;
}

// The format of an open file by its first bytes; the file is read again
// from its start afterwards.
FileFormat peekFormat(std::FILE* file) noexcept {
    std::uint8_t head[12];
    const std::size_t n = std::fread(head, 1, sizeof head, file);
    std::rewind(file);
    return sniffFileFormat(head, n);
}

}  // namespace

int estimateCanvasBlock(const std::filesystem::path& input_path, CanvasBlockEstimate& estimate) noexcept {
    estimate = CanvasBlockEstimate{};
    std::FILE* file = nullptr;
    std::uint64_t size = 0;
    Failure ignored;
    if (openInputFile(input_path, file, size, ignored) != 0) return 1;
    if (composedFormat(peekFormat(file))) {
        std::fclose(file);
        ByteBlock whole;
        if (readInputFile(input_path, whole, ignored) != 0) return 1;
        return estimateCanvasBlock(whole.data(), whole.count, estimate);
    }
    const int status = estimateFrom(fileSource(file), estimate);
    std::fclose(file);
    return status;
}

int estimateCanvasBlock(const std::uint8_t* data, std::size_t size, CanvasBlockEstimate& estimate) noexcept {
    const FileFormat format = sniffFileFormat(data, size);
    if (composedFormat(format)) return estimateComposed(format, data, size, estimate);
    return estimateFrom(memorySource(data, size), estimate);
}

int estimateCanvasBlockBytes(const std::filesystem::path& input_path, std::uint64_t& bytes) noexcept {
    CanvasBlockEstimate estimate;
    const int status = estimateCanvasBlock(input_path, estimate);
    bytes = estimate.bytes;
    return status;
}

int estimateCanvasBlockBytes(const FrameFiles& frames, std::uint64_t& bytes) noexcept {
    bytes = 0;
    ComposedInfo info;
    Failure ignored;
    Limits unlimited;
    unlimited.max_pixels = UINT64_MAX;
    if (openFrameFilesSource(frames, unlimited, info, ignored) == nullptr) return 1;
    CanvasBlockEstimate estimate;
    const int status = composedBlockBytes(info, estimate);
    bytes = estimate.bytes;
    return status;
}

int estimateCanvasBlockBytes(const std::uint8_t* data, std::size_t size, std::uint64_t& bytes) noexcept {
    CanvasBlockEstimate estimate;
    const int status = estimateCanvasBlock(data, size, estimate);
    bytes = estimate.bytes;
    return status;
}

int loadAnimation(const std::filesystem::path& input_path, Animation& animation, ProgressSink& progress,
                  const LoadOptions& options) {
    resetAnimation(animation);
    if (options.frame_files != nullptr) return load(memorySource(nullptr, 0), 0, animation, progress, options);
    std::FILE* file = nullptr;
    std::uint64_t size = 0;
    if (openInputFile(input_path, file, size, animation.failure) != 0) return 1;
    if (composedFormat(peekFormat(file))) {
        // Their decoders read from memory.
        std::fclose(file);
        ByteBlock whole;
        if (readInputFile(input_path, whole, animation.failure) != 0) return 1;
        return loadAnimationFromMemory(whole.data(), whole.count, animation, progress, options);
    }
    const int status = load(fileSource(file), size, animation, progress, options);
    std::fclose(file);
    return status;
}

int loadAnimationFromMemory(const std::uint8_t* data, std::size_t size, Animation& animation, ProgressSink& progress,
                            const LoadOptions& options) {
    resetAnimation(animation);
    return load(memorySource(data, size), size, animation, progress, options);
}

}  // namespace kinetrim
