#include "encoder/input_structure.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/chunk_stream.h"
#include "core/frame_delay.h"
#include "core/rect.h"
#include "encoder/apng_writer.h"
#include "encoder/colour_reduction.h"
#include "encoder/frame_prep.h"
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
    // Both pointers are borrowed: `stored` points into the animation, `rows` into the pixel block
    // that all images share.
    const StoredImage* stored = nullptr;
    const std::uint8_t* rows = nullptr;
    std::size_t stride = 0;
    std::uint64_t raw_size = 0;
    bool has_control = false, as_fdat = false;
};

// Which frames the file need not store: a frame that leaves the canvas as
// the kept frame before it showed it merges into that one, which takes its
// delay (only where the sum is exact) and whatever dispose op leaves for
// the next frame what the merged one left. Found by composing the stored
// images in turn, as a decoder does; from a pixel whose composite has no
// exact value here (partly transparent OVER a visible pixel) on, frames are
// kept as they are. Without memory for the canvases nothing merges.
struct MergePlan {
    std::unique_ptr<bool[]> merged;  // slot k is not written; null: none is
    std::unique_ptr<FrameDelay[]> delay;
    std::unique_ptr<std::uint8_t[]> dispose_op;
    std::uint32_t merges = 0;
};

bool exactDelaySum(const FrameDelay& a, const FrameDelay& b, FrameDelay& sum) noexcept {
    sum = a;
    addDelays(sum, b);
    auto den = [](const FrameDelay& d) { return std::uint64_t{d.delay_den == 0 ? 100u : d.delay_den}; };
    return std::uint64_t{sum.delay_num} * den(a) * den(b) ==
           (std::uint64_t{a.delay_num} * den(b) + std::uint64_t{b.delay_num} * den(a)) * den(sum);
}

void planMerges(const Animation& a, const StoredImages& stored, std::uint32_t min_frames, MergePlan& plan) noexcept {
    const std::uint32_t last = a.num_frames;
    std::uint32_t budget = mergeBudget(last, min_frames);
    if (budget == 0) return;
    // Two canvases and two copies of the largest image, held before the
    // strong pass starts: no more than its two images of the largest image
    // at a byte a pixel take (what the memory budget counts for it at
    // least), else nothing merges.
    const std::uint64_t canvas_bytes = std::uint64_t{a.width} * a.height * 4;
    std::uint64_t largest = 0;
    std::uint32_t largest_height = 0;
    for (std::uint32_t k = 1; k <= last; ++k)
        if (stored.images[k].rgba.count > largest) {
            largest = stored.images[k].rgba.count;
            largest_height = stored.images[k].height;
        }
    const std::uint64_t raw = largest / 4 + largest_height;
    const std::uint64_t strong = 2 * strongImageBytes(raw, static_cast<std::size_t>(streamCapacity(raw)));
    ByteBlock canvas, shown, pre, pre_kept;
    if (2 * (canvas_bytes + largest) > strong || allocateArray(canvas, canvas_bytes) != 0 ||
        allocateArray(shown, canvas_bytes) != 0 || allocateArray(pre, largest) != 0 ||
        allocateArray(pre_kept, largest) != 0)
        return;
    plan.merged.reset(new (std::nothrow) bool[last + 1]());
    plan.delay.reset(new (std::nothrow) FrameDelay[last + 1]);
    plan.dispose_op.reset(new (std::nothrow) std::uint8_t[last + 1]);
    if (plan.merged == nullptr || plan.delay == nullptr || plan.dispose_op == nullptr) {
        plan.merged.reset();
        return;
    }
    for (std::uint32_t k = 1; k <= last; ++k) {
        plan.delay[k] = stored.images[k].delay;
        plan.dispose_op[k] = stored.images[k].dispose_op;
    }
    const std::size_t stride = std::size_t{a.width} * 4;
    auto pixel = [&](ByteBlock& b, std::uint32_t x, std::uint32_t y) { return b.data() + y * stride + x * 4; };
    // A rectangle's rows saved apart, packed.
    auto save = [&](const PixelRect& r, ByteBlock& to) {
        for (std::uint32_t y = r.y0; y < r.y1; ++y)
            std::memcpy(to.data() + std::size_t{y - r.y0} * r.width() * 4, pixel(canvas, r.x0, y), r.width() * 4);
    };
    auto saved = [](const ByteBlock& b, const PixelRect& r, std::uint32_t x, std::uint32_t y) {
        return b.data() + (std::size_t{y - r.y0} * r.width() + (x - r.x0)) * 4;
    };
    auto inside = [](const PixelRect& r, std::uint32_t x, std::uint32_t y) {
        return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
    };
    static const std::uint8_t kClear[4] = {0, 0, 0, 0};
    // What dispose op `op` of a frame at `r` (the canvas before it saved in
    // `before`) leaves at a pixel of the canvas.
    auto disposed = [&](std::uint8_t op, const PixelRect& r, const ByteBlock& before, std::uint32_t x,
                        std::uint32_t y) -> const std::uint8_t* {
        if (!inside(r, x, y) || op == 0) return pixel(canvas, x, y);
        return op == 1 ? kClear : saved(before, r, x, y);
    };
    std::uint32_t kept = 0;
    PixelRect kept_rect, previous_rect;
    for (std::uint32_t k = 1; k <= last; ++k) {
        const StoredImage& s = stored.images[k];
        if (std::uint64_t{s.x_offset} + s.width > a.width || std::uint64_t{s.y_offset} + s.height > a.height) return;
        const PixelRect r = rectAt(s.x_offset, s.y_offset, s.width, s.height);
        save(r, pre);
        for (std::uint32_t y = 0; y < s.height; ++y) {
            const std::uint8_t* from = s.rgba.data() + std::size_t{y} * s.width * 4;
            std::uint8_t* to = pixel(canvas, r.x0, r.y0 + y);
            for (std::uint32_t x = 0; x < s.width; ++x, from += 4, to += 4) {
                if (s.blend_op == 0 || from[3] == 255 || to[3] == 0) {
                    if (s.blend_op != 0 && from[3] == 0) continue;
                    if (from[3] == 0)
                        std::memset(to, 0, 4);
                    else
                        std::memcpy(to, from, 4);
                } else if (from[3] != 0) {
                    return;  // a composite of two visible colours
                }
            }
        }
        // The canvas now differs from the one shown before only within
        // the previous frame's rectangle and this one's.
        PixelRect changed = r;
        unite(changed, previous_rect);
        bool merges = false;
        FrameDelay sum;
        if (kept != 0 && budget > 0 && exactDelaySum(plan.delay[kept], s.delay, sum)) {
            bool same = true;
            for (std::uint32_t y = changed.y0; same && y < changed.y1; ++y)
                same = std::memcmp(pixel(canvas, changed.x0, y), pixel(shown, changed.x0, y), changed.width() * 4) == 0;
            // The kept frame's dispose op must leave what this one's leaves.
            PixelRect both = r;
            unite(both, kept_rect);
            const std::uint8_t ops[4] = {plan.dispose_op[kept], 0, 1, 2};
            for (int i = 0; same && !merges && i < 4; ++i) {
                bool leaves = true;
                for (std::uint32_t y = both.y0; leaves && y < both.y1; ++y)
                    for (std::uint32_t x = both.x0; leaves && x < both.x1; ++x)
                        leaves = std::memcmp(disposed(s.dispose_op, r, pre, x, y),
                                             disposed(ops[i], kept_rect, pre_kept, x, y), 4) == 0;
                if (leaves) {
                    merges = true;
                    plan.dispose_op[kept] = ops[i];
                }
            }
        }
        if (merges) {
            plan.merged[k] = true;
            plan.delay[kept] = sum;
            --budget;
            ++plan.merges;
        } else {
            for (std::uint32_t y = changed.y0; y < changed.y1; ++y)
                std::memcpy(pixel(shown, changed.x0, y), pixel(canvas, changed.x0, y), changed.width() * 4);
            kept = k;
            kept_rect = r;
            std::memcpy(pre_kept.data(), pre.data(), std::size_t{r.width()} * r.height() * 4);
        }
        // The frame's own dispose op, for the next frame; on the first
        // frame PREVIOUS restores the blank canvas, as BACKGROUND does.
        for (std::uint32_t y = r.y0; s.dispose_op != 0 && y < r.y1; ++y) {
            std::uint8_t* to = pixel(canvas, r.x0, y);
            if (s.dispose_op == 1)
                std::memset(to, 0, r.width() * 4);
            else
                std::memcpy(to, saved(pre, r, r.x0, y), r.width() * 4);
        }
        previous_rect = r;
    }
}

// pack_gray: gray is written at the fewest bits its levels and key fit, the
// key moved onto their grid where it must be; returns 3 at once when the
// frames are not gray or need 8 bits.
int encode(const Animation& a, const StoredImages& stored, unsigned threads, std::uint64_t worth_below,
           std::vector<std::uint8_t>& out, EncodeStats* stats, StrongCache* strong_cache, Failure& failure,
           bool pack_gray, const MergePlan& plan) {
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
    auto written = [&](std::uint32_t k) { return plan.merged == nullptr || !plan.merged[k]; };
    for (std::uint32_t k = first; k <= last; ++k)
        if (written(k)) overhead += (k != first ? 16 : 12) + (animated && k >= 1 ? 38 : 0);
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
            if (written(k))
                estimate +=
                    imageDataBytes(defaults[k - first].count, images[k].as_fdat) + (images[k].has_control ? 38 : 0);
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
    writeApngHeader(writer, a.width, a.height, bit_depth, reduction, &a.kept, animated, last - plan.merges,
                    a.num_plays);

    std::uint64_t saving = 0;
    std::uint32_t frames_written = 0;
    std::uint32_t queued_first = 0, queued_end = 0;  // images order[queued_first .. queued_end) are in the ring
    // The images written, in order; the ring is filled by their places.
    std::unique_ptr<std::uint32_t[]> order(new (std::nothrow) std::uint32_t[count]);
    if (order == nullptr) return 1;
    std::uint32_t order_count = 0;
    for (std::uint32_t k = first; k <= last; ++k)
        if (written(k)) order[order_count++] = k;
    auto writeOldest = [&]() {
        const std::uint32_t k = order[queued_first];
        const OutImage& o = images[k];
        const std::size_t index = queued_first % ring;
        const std::size_t default_size = max.images[index].default_size;
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        finishStrongImage(max, index, data, size);
        saving += imageDataBytes(default_size, o.as_fdat) - imageDataBytes(size, o.as_fdat);
        if (o.has_control) {
            const StoredImage& st = *o.stored;
            const bool planned = plan.merged != nullptr;
            writeFrameControl(writer, st.x_offset, st.y_offset, st.width, st.height, planned ? plan.delay[k] : st.delay,
                              planned ? plan.dispose_op[k] : st.dispose_op, st.blend_op);
            ++frames_written;
        }
        writeImageData(writer, o.as_fdat, data, size,
                       bit_depth < 8 ? packedRawSize(o.stored->width, o.stored->height, bit_depth) : o.raw_size);
        ++queued_first;
    };
    for (std::uint32_t i = 0; i < order_count; ++i) {
        if (queued_end - queued_first == ring) writeOldest();
        const std::uint32_t k = order[i];
        const OutImage& o = images[k];
        const PixelRect rect{0, 0, o.stored->width, o.stored->height};
        const ByteBlock& stream = defaults[k - first];
        beginStrongImage(max, i % ring, o.rows, o.stride, rect, stream.data(), stream.count);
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
                        StrongCache* strong_cache, Failure* failure, std::uint32_t min_frames) noexcept {
    const std::size_t start = out.size();
    Failure own;
    Failure& why = failure != nullptr ? *failure : own;
    int status = 1;
    EncodeStats own_stats;
    EncodeStats& got = stats != nullptr ? *stats : own_stats;
    try {
        MergePlan plan;
        if (stored.images != nullptr && stored.count == std::uint64_t{animation.num_frames} + 1 &&
            animation.num_frames > animation.first_slot)
            planMerges(animation, stored, min_frames, plan);
        status = encode(animation, stored, threads, worth_below, out, &got, strong_cache, why, false, plan);
        // Gray at fewer bits is often smaller, not always (deflate codes
        // whole bytes): it is made as well and kept only when smaller.
        if (status == 0 && got.colour_type == 0 && maxCompressionAvailable()) {
            std::vector<std::uint8_t> packed;
            EncodeStats packed_stats;
            Failure ignored;
            if (encode(animation, stored, threads, worth_below, packed, &packed_stats, strong_cache, ignored, true,
                       plan) == 0 &&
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
