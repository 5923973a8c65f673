#include "reader/reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "core/chunk_stream.h"
#include "core/output_file.h"
#include "reader/compose.h"
#include "reader/unfilter.h"

namespace kinetrim {

namespace {

constexpr std::uint32_t kMaxDimension = 0x7FFFFFFFu;
// Every frame needs an fcTL chunk (38 bytes) and at least one image data
// chunk with a byte of data (13 bytes).
constexpr std::uint64_t kMinBytesPerFrame = 38 + 13;

constexpr std::size_t kChunkBufferSize = 1 << 16;
// While slots are turned into RGBA the native block gives back its tail in
// steps of at least this many bytes.
constexpr std::uint64_t kShrinkStep = std::uint64_t{16} << 20;

constexpr std::uint8_t kDisposeNone = 0;
constexpr std::uint8_t kDisposeBackground = 1;
constexpr std::uint8_t kDisposePrevious = 2;

// Half-open pixel rectangle; empty when x0 >= x1 or y0 >= y1.
struct Rect {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const noexcept { return x0 >= x1 || y0 >= y1; }
};

void unite(Rect& into, const Rect& other) noexcept {
    if (other.empty()) return;
    if (into.empty()) {
        into = other;
        return;
    }
    into.x0 = std::min(into.x0, other.x0);
    into.y0 = std::min(into.y0, other.y0);
    into.x1 = std::max(into.x1, other.x1);
    into.y1 = std::max(into.y1, other.y1);
}

struct FrameState {
    std::uint32_t width = 0, height = 0, x_offset = 0, y_offset = 0;
    std::uint8_t dispose_op = kDisposeNone;
    std::uint8_t blend_op = kBlendSource;
    ImagePasses passes;

    Rect rect() const noexcept { return {x_offset, y_offset, x_offset + width, y_offset + height}; }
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

// Everything one load works with. Canvas slots are filled strictly in
// order and each is written only after the previous one is complete, so a
// slot that has not been reached yet is still all zero.
struct Load {
    Load(ByteSource s, std::uint64_t size, Animation& a, ProgressSink& p, const LoadOptions& o) noexcept
        : source(s),
          total_size(size),
          animation(a),
          progress(p),
          encoder_blocks(o.blocks == CanvasBlocks::EncoderInput),
          keep(o.keep) {}

    ByteSource source;
    std::uint64_t total_size;  // of the input, or UINT64_MAX when unknown
    Animation& animation;
    ProgressSink& progress;
    // Keep only the block the encoder reads (gray, RGB and palette input:
    // the native block while it is exact, else the RGBA block).
    bool encoder_blocks;
    ChunkTypeSet keep;  // the kept-chunk types asked for
    const char* error = nullptr;

    // From IHDR.
    std::uint32_t width = 0, height = 0;
    std::uint8_t bit_depth = 0, colour_type = 0;
    bool interlaced = false;
    std::uint32_t channels = 1, pixel_bits = 0, pixel_bytes = 1;
    std::uint64_t native_size = 0, rgba_size = 0;  // bytes of one canvas
    std::size_t native_stride = 0, rgba_stride = 0;
    // The blocks composed into. In the encoder's load gray, RGB and palette
    // input starts with the native block alone and may move to RGBA alone
    // (or, when its colours change after drawing began, to both).
    bool keep_native = false, keep_rgba = false;

    ColourState colour;
    int transparent_index = -1;

    FrameState frame;
    std::uint32_t current_slot = 0;
    std::uint32_t fctl_count = 0;
    std::uint64_t pending = 0;  // compressed bytes of the frame so far
    bool actl_seen = false;
    bool idat_seen = false;
    bool image_data_seen = false;  // IDAT or fdAT
    bool plte_seen = false, trns_seen = false;
    bool drawn = false;          // a frame has been composed
    bool next_prepared = false;  // the slot after the current one holds its base
    // Where the current slot and the prepared next slot may differ from
    // zero; copies between slots need only cover it.
    Rect dirty_current, dirty_next;

    ImageInflate inflate;
    ByteBlock filtered;      // one frame's filtered rows, up to the whole canvas
    ByteBlock deinterlaced;  // the rows of an interlaced frame in order
    ByteBlock chunk_buffer;  // image data read from a file on its way to zlib

    int fail(const char* reason) noexcept {
        if (error == nullptr) error = reason;
        return 1;
    }
    int failCritical(const char type[4]) noexcept {
        (void)type;
        return fail("unknown critical chunk");
    }
};

void resetAnimation(Animation& a) noexcept {
    a.releaseCanvases();
    a.width = a.height = 0;
    a.colour_type = a.bit_depth = 0;
    a.first_slot = a.num_frames = a.num_plays = 0;
    std::memset(a.palette, 0, sizeof a.palette);
    a.palette_count = 0;
    std::memset(a.trns, 255, sizeof a.trns);
    a.trns_length = 0;
    a.native_canvas_exact = true;
    a.kept.release();
    a.load_error = nullptr;
}

// Canvas blocks are large and written once, front to back: on Linux, ask
// for huge pages, which cuts the cost of first touching them several times.
void adviseLargeBlock(ByteBlock& block) noexcept {
#ifdef __linux__
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (block.count < 2 * kHuge) return;
    const auto start = reinterpret_cast<std::uintptr_t>(block.data());
    const std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (start + block.count) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
#endif
}

int allocateSlots(Load& load, std::uint64_t slots) noexcept {
    Animation& a = load.animation;
    a.releaseCanvases();
    std::uint64_t bytes = 0;
    if (load.keep_native &&
        (checkedMul(load.native_size, slots, bytes) != 0 || allocateArray(a.native_canvases, bytes) != 0))
        return load.fail("canvases too large for memory");
    if (load.keep_rgba && (checkedMul(load.rgba_size, slots, bytes) != 0 || allocateArray(a.rgba_canvases, bytes) != 0))
        return load.fail("canvases too large for memory");
    if (allocateArray(a.delays, slots) != 0) return load.fail("canvases too large for memory");
    adviseLargeBlock(a.native_canvases);
    adviseLargeBlock(a.rgba_canvases);
    load.current_slot = 0;
    load.next_prepared = false;
    load.dirty_current = load.dirty_next = Rect{};
    return 0;
}

int readHeader(Load& load) noexcept {
    std::uint8_t signature[8];
    if (readBytes(load.source, signature, 8) != 8 || std::memcmp(signature, kPngSignature, 8) != 0)
        return load.fail("not a PNG file");
    std::uint32_t length = 0;
    char type[4];
    std::uint8_t ihdr[13 + 4];
    if (readBE32(load.source, length) != 0 || readBytes(load.source, type, 4) != 4 || length != 13 ||
        !typeIs(type, "IHDR") || readBytes(load.source, ihdr, sizeof ihdr) != sizeof ihdr)
        return load.fail("IHDR missing or malformed");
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
        return load.fail("image size out of range");
    if (!depthAllowed(load.colour_type, load.bit_depth)) return load.fail("colour type or bit depth not allowed");

    load.channels = nativeBytesPerPixel(load.colour_type);
    load.pixel_bits = load.channels * load.bit_depth;
    load.pixel_bytes = (load.pixel_bits + 7) / 8;
    load.keep_native = load.colour_type != 6;
    load.keep_rgba = load.colour_type != 4 && !(load.encoder_blocks && load.colour_type <= 3);
    std::uint64_t pixels = 0;
    if (checkedMul(load.width, load.height, pixels) != 0 ||
        checkedMul(pixels, nativeBytesPerPixel(load.colour_type), load.native_size) != 0 ||
        checkedMul(pixels, 4, load.rgba_size) != 0)
        return load.fail("canvases too large for memory");
    load.native_stride = static_cast<std::size_t>(load.width) * load.channels;
    load.rgba_stride = static_cast<std::size_t>(load.width) * 4;

    load.frame.width = load.width;
    load.frame.height = load.height;
    const ImageLayout canvas{load.width, load.height, load.pixel_bits, load.interlaced};
    load.frame.passes = imagePasses(canvas);
    std::uint64_t rows_size = 0;
    if (load.frame.passes.too_large || checkedMul(rowBytes(load.pixel_bits, load.width), load.height, rows_size) != 0)
        return load.fail("canvases too large for memory");
    if (allocateSlots(load, 1) != 0) return 1;
    if (allocateArray(load.filtered, load.frame.passes.total) != 0) return load.fail("canvases too large for memory");
    if (load.interlaced && allocateArray(load.deinterlaced, rows_size) != 0)
        return load.fail("canvases too large for memory");
    return 0;
}

std::uint8_t* nativeSlot(Load& load, std::uint32_t slot) noexcept {
    return load.animation.native_canvases.data() + static_cast<std::size_t>(slot * load.native_size);
}
std::uint8_t* rgbaSlot(Load& load, std::uint32_t slot) noexcept {
    return load.animation.rgba_canvases.data() + static_cast<std::size_t>(slot * load.rgba_size);
}

void copyRect(std::uint8_t* to, const std::uint8_t* from, std::size_t stride, std::uint32_t bpp, std::uint32_t width,
              const Rect& r) noexcept {
    if (r.empty()) return;
    if (r.x0 == 0 && r.x1 == width) {
        std::memcpy(to + r.y0 * stride, from + r.y0 * stride, (r.y1 - r.y0) * stride);
        return;
    }
    const std::size_t offset = static_cast<std::size_t>(r.x0) * bpp;
    const std::size_t span = static_cast<std::size_t>(r.x1 - r.x0) * bpp;
    for (std::uint32_t y = r.y0; y < r.y1; ++y) std::memcpy(to + y * stride + offset, from + y * stride + offset, span);
}

// The next slot starts as a copy of the current one (whole canvases, as far
// as they can differ from the zeros already there).
void prepareNextSlot(Load& load) noexcept {
    const std::uint32_t next = load.current_slot + 1;
    if (load.keep_native)
        copyRect(nativeSlot(load, next), nativeSlot(load, load.current_slot), load.native_stride, load.channels,
                 load.width, load.dirty_current);
    if (load.keep_rgba)
        copyRect(rgbaSlot(load, next), rgbaSlot(load, load.current_slot), load.rgba_stride, 4, load.width,
                 load.dirty_current);
    load.dirty_next = load.dirty_current;
    load.next_prepared = true;
}

void fillRect(std::uint8_t* canvas, std::size_t stride, const Rect& r, const std::uint8_t* pixel,
              std::uint32_t bpp) noexcept {
    for (std::uint32_t y = r.y0; y < r.y1; ++y) {
        std::uint8_t* p = canvas + y * stride + static_cast<std::size_t>(r.x0) * bpp;
        if (bpp == 1) {
            std::memset(p, pixel[0], r.x1 - r.x0);
            continue;
        }
        for (std::uint32_t x = r.x0; x < r.x1; ++x, p += bpp) std::memcpy(p, pixel, bpp);
    }
}

// Makes rectangle r of a slot transparent, in the native layout as far as it
// can say so. A rectangle known to hold zeros is not filled with zeros again,
// which leaves the untouched memory of huge canvases untouched. Returns
// whether bytes other than zeros were written.
bool clearSlotRect(Load& load, std::uint32_t slot, const Rect& r, bool zero_filled = false) noexcept {
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    bool wrote = false;
    auto fill = [&](std::uint8_t* canvas, std::size_t stride, const Rect& rect, const std::uint8_t* pixel,
                    std::uint32_t bpp) noexcept {
        bool all_zero = true;
        for (std::uint32_t i = 0; i < bpp; ++i) all_zero = all_zero && pixel[i] == 0;
        if (zero_filled && all_zero) return;
        fillRect(canvas, stride, rect, pixel, bpp);
        wrote = wrote || !all_zero;
    };
    if (load.keep_rgba) fill(rgbaSlot(load, slot), load.rgba_stride, r, zero, 4);
    ColourState& colour = load.colour;
    std::uint8_t* native = load.keep_native ? nativeSlot(load, slot) : nullptr;
    switch (load.colour_type) {
        case 0:
            if (native == nullptr) {
                colour.native_exact = false;
            } else if (colour.trns_length != 0) {
                const auto key = static_cast<std::uint8_t>(load.transparent_index);
                fill(native, load.native_stride, r, &key, 1);
            } else {
                colour.native_exact = false;
            }
            break;
        case 2:
            if (native == nullptr) {
                colour.native_exact = false;
            } else if (colour.trns_length != 0) {
                const std::uint8_t key[3] = {load.animation.trns[1], load.animation.trns[3], load.animation.trns[5]};
                fill(native, load.native_stride, r, key, 3);
            } else {
                colour.native_exact = false;
            }
            break;
        case 3:
            if (native == nullptr) {
                colour.native_exact = false;
            } else if (load.transparent_index >= 0) {
                const auto index = static_cast<std::uint8_t>(load.transparent_index);
                fill(native, load.native_stride, r, &index, 1);
                // The palette has no entry there to make the index transparent.
                if (static_cast<std::uint32_t>(load.transparent_index) >= colour.palette_count)
                    colour.native_exact = false;
            } else {
                colour.native_exact = false;
            }
            break;
        case 4:
            fill(native, load.native_stride, r, zero, 2);
            break;
        default:
            break;
    }
    return wrote;
}

// BACKGROUND disposal: the frame's rectangle in the next slot.
void clearNextSlotRect(Load& load) noexcept {
    const Rect r = load.frame.rect();
    clearSlotRect(load, load.current_slot + 1, r);
    unite(load.dirty_next, r);
}

// Whether clearing a rectangle to transparent leaves the native layout exact:
// it needs a transparent gray or RGB key, or a transparent palette entry.
bool clearKeepsNativeExact(const Load& load) noexcept {
    switch (load.colour_type) {
        case 0:
        case 2:
            return load.colour.trns_length != 0;
        case 3:
            return load.transparent_index >= 0 &&
                   static_cast<std::uint32_t>(load.transparent_index) < load.colour.palette_count;
        default:
            return true;
    }
}

// The encoder's load of gray, RGB or palette input, drawing on the native
// block alone.
bool nativeAlone(const Load& load) noexcept {
    return load.encoder_blocks && load.colour_type <= 3 && load.keep_native && !load.keep_rgba;
}

// Gives back the block's bytes from `count` on. The allocator shrinks large
// blocks in place; should it fail, the block stays as it was.
void shrinkBlock(ByteBlock& block, std::size_t count) noexcept {
    if (count >= block.count) return;
    if (count == 0) {
        block.release();
        return;
    }
    void* p = std::realloc(block.storage.get(), count);
    if (p == nullptr) return;
    (void)block.storage.release();
    block.storage.reset(static_cast<std::uint8_t*>(p));
    block.count = count;
}

// Moves the native block's slots into a new RGBA block, by `colours`. Only
// what can differ from zero is turned: every slot before the current one
// whole (but a blank slot 0), the current and the prepared next slot within
// their dirty rectangles; the rest is zero in both layouts. The slots are
// turned from the last back to slot 0 and the native block gives back its
// tail as it goes, so both blocks together stay near the size of the RGBA
// slots written. With keep_native the native block stays and both are drawn
// on from here on.
int turnIntoRgba(Load& load, const NativeToRgba& colours, bool keep_native) noexcept {
    Animation& a = load.animation;
    const std::uint64_t slots = a.native_canvases.count / load.native_size;
    std::uint64_t bytes = 0;
    if (checkedMul(load.rgba_size, slots, bytes) != 0 || allocateArray(a.rgba_canvases, bytes) != 0)
        return load.fail("canvases too large for memory");
    adviseLargeBlock(a.rgba_canvases);
    load.keep_rgba = true;
    const Rect canvas{0, 0, load.width, load.height};
    const std::uint64_t step = std::max<std::uint64_t>(kShrinkStep, a.native_canvases.count / 16);
    const std::uint32_t top = load.current_slot + (load.next_prepared ? 1 : 0);
    for (std::uint32_t k = top + 1; k-- > 0;) {
        Rect r = k < load.current_slot ? canvas : k == load.current_slot ? load.dirty_current : load.dirty_next;
        if (k == 0 && a.first_slot == 1) r = Rect{};
        if (!r.empty())
            expandNativeRows(nativeSlot(load, k) + r.y0 * load.native_stride + std::size_t{r.x0} * load.channels,
                             load.native_stride, rgbaSlot(load, k) + r.y0 * load.rgba_stride + std::size_t{r.x0} * 4,
                             load.rgba_stride, r.x1 - r.x0, r.y1 - r.y0, load.colour_type, colours);
        const std::uint64_t needed = k * load.native_size;
        if (!keep_native && a.native_canvases.count - needed >= step)
            shrinkBlock(a.native_canvases, static_cast<std::size_t>(needed));
    }
    if (!keep_native) {
        a.native_canvases.release();
        load.keep_native = false;
    }
    return 0;
}

// In the encoder's load, before a step that would end the native layout's
// exactness (`keeps` false): the slots so far become RGBA and the step and
// all later ones draw on RGBA alone.
int guardExactness(Load& load, bool keeps) noexcept {
    if (keeps || !nativeAlone(load)) return 0;
    NativeToRgba colours;
    nativeToRgbaTable(load.colour_type, load.colour, colours);
    if (turnIntoRgba(load, colours, false) != 0) return 1;
    load.colour.native_exact = false;
    return 0;
}

// In the encoder's load, after a step: of two blocks, an inexact native one
// is dropped. The native block alone must still be exact.
int settleBlocks(Load& load) noexcept {
    if (!load.encoder_blocks || load.colour_type > 3 || load.colour.native_exact) return 0;
    if (!load.keep_rgba) return load.fail("native canvases lost exactness");
    if (load.keep_native) {
        load.animation.native_canvases.release();
        load.keep_native = false;
    }
    return 0;
}

// Inflates the rest of the pending frame and draws it into the current slot.
int composePending(Load& load) noexcept {
    FrameState& f = load.frame;
    load.pending = 0;
    if (inflateAndUnfilter(load.inflate, load.filtered.data(), f.passes, load.pixel_bytes) != 0)
        return load.fail(load.inflate.damaged ? "image data damaged" : "image data ends early");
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
    if (load.fctl_count == 1 &&
        (f.x_offset != 0 || f.y_offset != 0 || f.width != load.width || f.height != load.height)) {
        if (guardExactness(load, clearKeepsNativeExact(load)) != 0) return 1;
        // The slot has not been drawn on yet: it is still all zero.
        const Rect canvas{0, 0, load.width, load.height};
        if (clearSlotRect(load, load.current_slot, canvas, true)) unite(load.dirty_current, canvas);
    }
    if (nativeAlone(load)) {
        const CanvasWindow base{nativeSlot(load, load.current_slot) + f.y_offset * load.native_stride +
                                    static_cast<std::size_t>(f.x_offset) * load.channels,
                                load.native_stride};
        const bool keeps = frameKeepsNativeExact(rows, base, load.colour_type, f.blend_op, load.bit_depth, load.colour);
        if (guardExactness(load, keeps) != 0) return 1;
    }
    CanvasWindow native, rgba;
    if (load.keep_native) {
        native.first = nativeSlot(load, load.current_slot) + f.y_offset * load.native_stride +
                       static_cast<std::size_t>(f.x_offset) * load.channels;
        native.stride = load.native_stride;
    }
    if (load.keep_rgba) {
        rgba.first = rgbaSlot(load, load.current_slot) + f.y_offset * load.rgba_stride +
                     static_cast<std::size_t>(f.x_offset) * 4;
        rgba.stride = load.rgba_stride;
    }
    switch (load.colour_type) {
        case 0:
            composeGray(rows, native, rgba, f.blend_op, load.bit_depth, load.colour);
            break;
        case 2:
            composeRgb(rows, native, rgba, f.blend_op, load.bit_depth, load.colour);
            break;
        case 3:
            composePalette(rows, native, rgba, f.blend_op, load.bit_depth, load.colour);
            break;
        case 4:
            composeGrayAlpha(rows, native, f.blend_op, load.bit_depth);
            break;
        case 6:
            composeRgba(rows, rgba, f.blend_op, load.bit_depth);
            break;
        default:
            break;
    }
    unite(load.dirty_current, f.rect());
    return settleBlocks(load);
}

// Reads `n` bytes of a chunk into `to` (up to `keep` of them) and drops the
// rest. Returns the number kept, and fails when the input ends early.
int readKept(Load& load, std::uint32_t n, std::uint8_t* to, std::uint32_t keep, std::uint32_t& kept) noexcept {
    const std::uint32_t wanted = std::min(n, keep);
    kept = static_cast<std::uint32_t>(readBytes(load.source, to, wanted));
    if (kept != wanted || skipBytes(load.source, n - wanted) != 0) return load.fail("file ends before IEND");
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
    if (load.image_data_seen) return load.fail(after_data);
    if (seen) return load.fail(second);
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
        return skipBytes(load.source, length) != 0 ? load.fail("file ends before IEND") : 0;
    // A chunk longer than the input holds cannot be read whole: fail before
    // allocating for it.
    if (load.total_size != UINT64_MAX && length > load.total_size) return load.fail("file ends before IEND");
    if (reserveArray(kept.list, std::uint64_t{kept.count} + 1) != 0 ||
        reserveArray(kept.bytes, kept.used + length) != 0)
        return load.fail("out of memory");
    std::uint8_t* to = kept.bytes.data() + kept.used;
    if (length != 0 && readBytes(load.source, to, length) != length) return load.fail("file ends before IEND");
    KeptChunk& chunk = kept.list[kept.count++];
    chunk.kind = static_cast<std::uint8_t>(kind);
    chunk.offset = kept.used;
    chunk.length = length;
    kept.used += length;
    kept.types |= bit;
    return 0;
}

int readAnimationControl(Load& load, std::uint32_t length) noexcept {
    if (load.actl_seen) return load.fail("second acTL");
    if (load.idat_seen) return load.fail("acTL after image data");
    if (length != 8) return load.fail("acTL length is not 8");
    load.actl_seen = true;
    std::uint32_t num_frames = 0, num_plays = 0;
    if (readBE32(load.source, num_frames) != 0 || readBE32(load.source, num_plays) != 0)
        return load.fail("file ends before IEND");
    if (load.total_size != UINT64_MAX && num_frames > load.total_size / kMinBytesPerFrame)
        return load.fail("acTL frame count larger than the file can hold");
    Animation& a = load.animation;
    a.num_frames = 0;
    if (allocateSlots(load, std::uint64_t{num_frames} + 1) != 0) return 1;
    a.num_frames = num_frames;
    a.num_plays = num_plays;
    load.progress.setPosition(1);
    load.progress.setText("2 %");
    return 0;
}

int readFrameControl(Load& load, std::uint32_t length) noexcept {
    Animation& a = load.animation;
    if (length != 26) return load.fail("fcTL length is not 26");
    if (load.fctl_count == a.num_frames) return load.fail("more fcTL chunks than acTL frames");
    if (load.pending == 0) {
        // Image data must separate frames; only the first fcTL may come
        // before any, and then the default image is frame 1.
        if (load.fctl_count != 0) return load.fail("fcTL without image data");
        a.first_slot = 1;
        load.dirty_current = Rect{};
    } else {
        if (load.frame.dispose_op == kDisposePrevious) prepareNextSlot(load);
        if (composePending(load) != 0) return 1;
        // A hidden default image is not part of the animation: frame 1 starts
        // on a transparent black canvas, not on a copy of it.
        if (load.fctl_count == 0) {
            load.dirty_next = Rect{};
        } else if (load.frame.dispose_op != kDisposePrevious) {
            prepareNextSlot(load);
            if (load.frame.dispose_op == kDisposeBackground) {
                if (guardExactness(load, clearKeepsNativeExact(load)) != 0) return 1;
                clearNextSlotRect(load);
                if (settleBlocks(load) != 0) return 1;
            }
        }
        load.dirty_current = load.dirty_next;
    }
    ++load.current_slot;
    load.next_prepared = false;

    std::uint8_t d[26];
    if (readBytes(load.source, d, 26) != 26) return load.fail("file ends before IEND");
    FrameState& f = load.frame;
    f.width = peekBE32(d + 4);
    f.height = peekBE32(d + 8);
    f.x_offset = peekBE32(d + 12);
    f.y_offset = peekBE32(d + 16);
    FrameDelay delay;
    delay.delay_num = static_cast<std::uint16_t>(peekBE16(d + 20));
    delay.delay_den = static_cast<std::uint16_t>(peekBE16(d + 22));
    f.dispose_op = d[24];
    f.blend_op = d[25];
    if (f.width == 0 || f.height == 0) return load.fail("frame rectangle is empty");
    if (std::uint64_t{f.x_offset} + f.width > load.width || std::uint64_t{f.y_offset} + f.height > load.height)
        return load.fail("frame rectangle outside the canvas");
    if (load.fctl_count == 0) {
        f.blend_op = kBlendSource;
        if (f.dispose_op == kDisposePrevious) f.dispose_op = kDisposeBackground;
    }
    // Without transparency every gray, RGB or palette pixel is opaque.
    if (load.colour_type <= 3 && load.colour.trns_length == 0) f.blend_op = kBlendSource;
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
        s.pos += taken;
        return taken == n ? 0 : load.fail("file ends before IEND");
    }
    while (n > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, kChunkBufferSize));
        const std::size_t got = readBytes(s, load.chunk_buffer.data(), step);
        feedImage(load.inflate, load.chunk_buffer.data(), got);
        if (got != step) return load.fail("file ends before IEND");
        n -= step;
    }
    return 0;
}

// The chunk walk. Returns 0 when it reached IEND with every frame in place.
int walkChunks(Load& load) noexcept {
    Animation& a = load.animation;
    for (;;) {
        std::uint32_t length = 0;
        char type[4];
        if (readBE32(load.source, length) != 0 || readBytes(load.source, type, 4) != 4)
            return load.fail("file ends before IEND");
        int status = 0;
        if (typeIs(type, "IEND")) {
            // The CRC of IEND and anything after it are not read.
            if (load.pending == 0) return load.fail("no image data before IEND");
            if (composePending(load) != 0) return 1;
            if (load.fctl_count != a.num_frames) return load.fail("fcTL count differs from acTL frames");
            return 0;
        } else if (typeIs(type, "IDAT")) {
            load.idat_seen = load.image_data_seen = true;
            status = readImageData(load, length);
        } else if (typeIs(type, "fdAT")) {
            std::uint32_t sequence = 0;
            if (length < 4) return load.fail("fdAT shorter than 4 bytes");
            if (readBE32(load.source, sequence) != 0) return load.fail("file ends before IEND");
            load.image_data_seen = true;
            status = readImageData(load, length - 4);
        } else if (typeIs(type, "fcTL")) {
            status = readFrameControl(load, length);
        } else if (typeIs(type, "acTL")) {
            status = readAnimationControl(load, length);
        } else if (typeIs(type, "PLTE")) {
            if (checkColourChunk(load, load.plte_seen, "PLTE after image data", "second PLTE") != 0) return 1;
            status = readPalette(load, length);
        } else if (typeIs(type, "tRNS")) {
            if (checkColourChunk(load, load.trns_seen, "tRNS after image data", "second tRNS") != 0) return 1;
            status = readTransparency(load, length);
        } else {
            if (!isLetter(type[0]) || !isLetter(type[1]) || !isLetter(type[2]) || !isLetter(type[3]))
                return load.fail("chunk type is not four letters");
            // A critical chunk that is not understood changes how the image
            // reads: decoders must refuse the file.
            if (type[0] >= 'A' && type[0] <= 'Z') return load.failCritical(type);
            const int kind = keptChunkIndex(type);
            if (kind >= 0 && (load.keep & (ChunkTypeSet{1} << kind)) != 0)
                status = readKeptChunk(load, kind, length);
            else if (skipBytes(load.source, length) != 0)
                return load.fail("file ends before IEND");
        }
        if (status != 0) return 1;
        std::uint8_t crc[4];  // read, never compared
        if (readBytes(load.source, crc, 4) != 4) return load.fail("file ends before IEND");
    }
}

int runLoad(Load& load) noexcept {
    Animation& a = load.animation;
    int status = 1;
    if (openInflate(load.inflate) != 0 || allocateArray(load.chunk_buffer, kChunkBufferSize) != 0)
        load.fail("out of memory");
    else if (readHeader(load) == 0) {
        load.colour.palette = a.palette;
        load.colour.trns = a.trns;
        status = walkChunks(load);
    }
    if (status == 0) status = settleBlocks(load);
    // Of two blocks kept to the end, the encoder reads the exact native one.
    if (load.encoder_blocks && load.colour_type <= 3 && load.keep_native && load.keep_rgba) {
        a.rgba_canvases.release();
        load.keep_rgba = false;
    }
    a.palette_count = load.colour.palette_count;
    a.trns_length = load.colour.trns_length;
    a.native_canvas_exact = load.colour.native_exact;
    a.load_error = status == 0 ? nullptr : (load.error != nullptr ? load.error : "load failed");
    load.progress.setPosition(2);
    load.progress.setText("4 %");
    return status;
}

int load(ByteSource source, std::uint64_t total_size, Animation& animation, ProgressSink& progress,
         const LoadOptions& options) noexcept {
    Load state(source, total_size, animation, progress, options);
    return runLoad(state);
}

}  // namespace

int loadAnimation(const std::filesystem::path& input_path, Animation& animation, ProgressSink& progress,
                  const LoadOptions& options) {
    resetAnimation(animation);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(input_path, ec);
    std::FILE* file = openFile(input_path, "rb");
    if (file == nullptr) {
        animation.load_error = "cannot open the input file";
        return 1;
    }
    const int status =
        load(fileSource(file), ec ? UINT64_MAX : static_cast<std::uint64_t>(size), animation, progress, options);
    std::fclose(file);
    return status;
}

int loadAnimationFromMemory(const std::uint8_t* data, std::size_t size, Animation& animation, ProgressSink& progress,
                            const LoadOptions& options) {
    resetAnimation(animation);
    return load(memorySource(data, size), size, animation, progress, options);
}

}  // namespace kinetrim
