#include "encoder/input_structure.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/chunk_stream.h"
#include "core/rect.h"
#include "encoder/apng_writer.h"
#include "encoder/colour_reduction.h"
#include "encoder/max_compress.h"
#include "encoder/palette_order.h"
#include "encoder/thread_pool.h"
#include "encoder/twin_compress.h"

namespace kinetrim {

namespace {

constexpr unsigned kMaxThreads = 16;
constexpr std::size_t kQueueCapacity = 512;

// An image on its way out: where its reduced rows are and how it is written.
struct OutImage {
    const StoredImage* stored = nullptr;
    const std::uint8_t* rows = nullptr;
    std::size_t stride = 0;
    std::uint64_t raw_size = 0;
    bool has_control = false, as_fdat = false;
};

void writeFrameControl(ChunkWriter& writer, const StoredImage& s) noexcept {
    writeFrameControl(writer, s.x_offset, s.y_offset, s.width, s.height, s.delay, s.dispose_op, s.blend_op);
}

// pack_gray: gray is written at the fewest bits its levels and key fit, the
// key moved onto their grid where it must be; returns 3 at once when the
// frames are not gray or need 8 bits.
int encode(const Animation& a, const StoredImages& stored, unsigned threads, std::uint64_t worth_below,
           std::vector<std::uint8_t>& out, EncodeStats* stats, StrongCache* strong_cache, Failure& failure,
           bool pack_gray) {
    const std::uint32_t first = a.first_slot, last = a.num_frames;
    auto incomplete = [&] {
        setFailure(failure, Blame::Internal, "internal error: the stored images are incomplete");
        return 1;
    };
    if (stored.images == nullptr || stored.count != std::uint64_t{last} + 1 || first > 1 || first > last ||
        a.width == 0 || a.height == 0)
        return incomplete();

    // All images' pixels side by side, fully transparent ones all zero.
    std::uint64_t total_pixels = 0;
    for (std::uint32_t k = first; k <= last; ++k) {
        const StoredImage& s = stored.images[k];
        const std::uint64_t pixels = std::uint64_t{s.width} * s.height;
        if (pixels == 0 || s.rgba.count != pixels * 4 || checkedAdd(total_pixels, pixels, total_pixels) != 0)
            return incomplete();
    }
    // As one slot of a single row.
    CanvasLayout strip;
    ByteBlock pixels;
    if (total_pixels > UINT32_MAX || makeCanvasLayout(static_cast<std::uint32_t>(total_pixels), 1, 4, 1, strip) != 0 ||
        allocateArray(pixels, strip.block_size) != 0)
        return 1;
    ThreadPool pool;
    if (pool.start(std::min(threads, kMaxThreads), kQueueCapacity) != 0) return 1;
    std::unique_ptr<std::uint64_t[]> starts(new (std::nothrow) std::uint64_t[last + 1]);
    if (starts == nullptr) return 1;
    for (std::uint64_t k = first, at = 0; k <= last; ++k) {
        starts[k] = at;
        at += stored.images[k].rgba.count;
    }
    parallelFor(&pool, last + 1 - first, [&](std::uint32_t i) noexcept {
        const StoredImage& s = stored.images[first + i];
        const std::uint8_t* p = s.rgba.data();
        std::uint8_t* at = pixels.data() + starts[first + i];
        for (std::size_t j = 0; j < s.rgba.count; j += 4, at += 4)
            if (p[j + 3] != 0) std::memcpy(at, p + j, 4);
    });
    ColourReduction reduction = reduceColourType(pixels.data(), strip, 0, 0, 6, a.palette, 0, a.trns, 0, &pool,
                                                 keptChunkFamily(&a.kept, a.colour_type), false, pack_gray);
    const std::uint8_t gray_bits = pack_gray ? reduction.gray_bits : 8;
    if (pack_gray && (reduction.colour_type != 0 || gray_bits == 8)) return 3;
    // The default compressor's stream of each image, for the bound below
    // and as the strong pass's first candidate; the palette orders' trials
    // leave those of the order chosen.
    const std::uint32_t count = last + 1 - first;
    std::unique_ptr<ByteBlock[]> defaults(new (std::nothrow) ByteBlock[count]);
    if (defaults == nullptr) return 1;
    // The file's bytes besides the streams are at least `overhead` (tRNS
    // left out: its length may change with the palette's order); streams
    // of give_up_at bytes together make the estimate below exceed
    // worth_below, so the trials stop there.
    const bool animated = last > first;
    std::uint64_t overhead = 8 + 25 + (animated ? 20 : 0) + 12;
    if (reduction.palette_count > 0) overhead += 12 + 3 * std::uint64_t{reduction.palette_count};
    for (std::uint32_t k = first; k <= last; ++k) overhead += (k != first ? 16 : 12) + (animated && k >= 1 ? 38 : 0);
    const std::uint64_t give_up_at = worth_below == UINT64_MAX ? UINT64_MAX
                                     : worth_below >= overhead ? worth_below - overhead + 1
                                                               : 0;
    if (reduction.colour_type == 3) {
        std::unique_ptr<PaletteImage[]> list(new (std::nothrow) PaletteImage[last + 1]);
        std::uint64_t at_pixel = 0;
        std::size_t n = 0;
        for (std::uint32_t k = first; list != nullptr && k <= last; ++k) {
            const StoredImage& s = stored.images[k];
            list[n++] = PaletteImage{at_pixel, s.width, s.height};
            at_pixel += std::uint64_t{s.width} * s.height;
        }
        bool gave_up = false;
        if (list != nullptr)
            choosePaletteOrder(reduction, pixels.data(), total_pixels, list.get(), n, &pool, defaults.get(), give_up_at,
                               &gave_up);
        if (gave_up) return 2;
    }
    const std::uint32_t bpp = reduction.bytes_per_pixel;

    // Where each image's reduced rows are, and the largest image's sizes.
    std::unique_ptr<OutImage[]> images(new (std::nothrow) OutImage[last + 1]);
    if (images == nullptr) return 1;
    std::uint64_t offset = 0, raw_max = 0;
    std::size_t stride_max = 1;
    for (std::uint32_t k = first; k <= last; ++k) {
        const StoredImage& s = stored.images[k];
        OutImage& o = images[k];
        o.stored = &s;
        o.rows = pixels.data() + offset * bpp;
        o.stride = static_cast<std::size_t>(s.width) * bpp;
        o.raw_size = (std::uint64_t{o.stride} + 1) * s.height;
        o.has_control = animated && k >= 1;
        o.as_fdat = k != first;
        offset += std::uint64_t{s.width} * s.height;
        raw_max = std::max(raw_max, o.raw_size);
        stride_max = std::max(stride_max, o.stride);
    }
    const std::uint64_t capacity = streamCapacity(raw_max);
    if (capacity > SIZE_MAX) return 1;

    if (defaults[0].empty()) {
        std::unique_ptr<ImageRows[]> list(new (std::nothrow) ImageRows[count]);
        if (list == nullptr) return 1;
        for (std::uint32_t k = first; k <= last; ++k)
            list[k - first] =
                ImageRows{images[k].rows, images[k].stride, images[k].stored->width, images[k].stored->height};
        std::uint64_t total = 0;
        if (compressImages(&pool, list.get(), count, bpp, defaults.get(), give_up_at, total) != 0) return 1;
        if (total >= give_up_at) return 2;
    }
    if (worth_below != UINT64_MAX) {
        // The file with the default streams, every chunk counted: far
        // above the bound, the strong pass cannot bring it under.
        std::uint64_t estimate = 8 + 25 + (animated ? 20 : 0) + 12;
        if (reduction.palette_count > 0) estimate += 12 + 3 * std::uint64_t{reduction.palette_count};
        if (reduction.trns_length > 0) estimate += 12 + reduction.trns_length;
        for (std::uint32_t k = first; k <= last; ++k)
            estimate += imageDataBytes(defaults[k - first].count, images[k].as_fdat) + (images[k].has_control ? 38 : 0);
        if (estimate > worth_below) return 2;
    }
    // Then the strong passes, several images at a time; written in order.
    MaxCompression max;
    const std::size_t ring = strongImageCount(pool, raw_max, static_cast<std::size_t>(capacity),
                                              strong_cache != nullptr ? strong_cache->images_budget : 0);
    const std::uint8_t bit_depth = strongBitDepth(reduction.colour_type, reduction.palette_count, gray_bits);
    if (startMaxCompression(max, pool, ring, raw_max, static_cast<std::size_t>(capacity), stride_max, bpp, bit_depth,
                            strong_cache, reduction.colour_type) != 0)
        return 1;

    const std::size_t out_start = out.size();
    ChunkWriter writer;
    writer.memory = &out;
    writeApngHeader(writer, a.width, a.height, bit_depth, reduction, &a.kept, animated, last, a.num_plays);

    std::uint64_t saving = 0;
    std::uint32_t frames_written = 0;
    std::uint32_t queued_first = first, queued_end = first;  // images [queued_first, queued_end) are in the ring
    auto writeOldest = [&]() {
        const OutImage& o = images[queued_first];
        const std::size_t index = queued_first % ring;
        const std::size_t default_size = max.images[index].default_size;
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        finishStrongImage(max, index, data, size);
        saving += imageDataBytes(default_size, o.as_fdat) - imageDataBytes(size, o.as_fdat);
        if (o.has_control) {
            writeFrameControl(writer, *o.stored);
            ++frames_written;
        }
        writeImageData(writer, o.as_fdat, data, size,
                       bit_depth < 8 ? packedRawSize(o.stored->width, o.stored->height, bit_depth) : o.raw_size);
        ++queued_first;
    };
    for (std::uint32_t k = first; k <= last; ++k) {
        if (queued_end - queued_first == ring) writeOldest();
        const OutImage& o = images[k];
        const PixelRect rect{0, 0, o.stored->width, o.stored->height};
        const ByteBlock& stream = defaults[k - first];
        beginStrongImage(max, k % ring, o.rows, o.stride, rect, stream.data(), stream.count);
        ++queued_end;
    }
    while (queued_first < queued_end) writeOldest();
    writeChunk(writer, "IEND", nullptr, 0);
    if (writer.failed || max.failed) {
        out.resize(out_start);
        return 1;
    }
    if (stats != nullptr) {
        stats->output_bytes = writer.bytes_written;
        stats->frames_written = frames_written;
        stats->colour_type = reduction.colour_type;
        stats->bit_depth = bit_depth;
        stats->default_bytes = writer.bytes_written + saving;
    }
    return 0;
}

}  // namespace

int writeInputStructure(const Animation& animation, const StoredImages& stored, unsigned threads,
                        std::vector<std::uint8_t>& out, EncodeStats* stats, std::uint64_t worth_below,
                        StrongCache* strong_cache, Failure* failure) noexcept {
    const std::size_t start = out.size();
    Failure own;
    Failure& why = failure != nullptr ? *failure : own;
    int status = 1;
    EncodeStats own_stats;
    EncodeStats& got = stats != nullptr ? *stats : own_stats;
    try {
        status = encode(animation, stored, threads, worth_below, out, &got, strong_cache, why, false);
        // Gray at fewer bits is often smaller, not always (deflate codes
        // whole bytes): it is made as well and kept only when smaller.
        if (status == 0 && got.colour_type == 0 && maxCompressionAvailable()) {
            std::vector<std::uint8_t> packed;
            EncodeStats packed_stats;
            Failure ignored;
            if (encode(animation, stored, threads, worth_below, packed, &packed_stats, strong_cache, ignored, true) ==
                    0 &&
                packed.size() < out.size() - start) {
                out.resize(start);
                out.insert(out.end(), packed.begin(), packed.end());
                got = packed_stats;
            }
        }
    } catch (...) {
        if (out.size() > start) out.resize(start);
    }
    // What is not the stored images' fault is memory that could not be had.
    if (status == 1) setFailure(why, Blame::OutOfMemory, "not enough memory for the input's own frame structure");
    return status;
}

}  // namespace kinetrim
