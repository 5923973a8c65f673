#include "encoder/palette_order.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/block.h"
#include "core/rect.h"
#include "encoder/twin_compress.h"

namespace kinetrim {

namespace {

constexpr int kOrders = 4;

// order[new] = old index, for the first `count` entries.
void makeOrder(PaletteOrder which, const ColourReduction& r, const std::uint64_t counts[256],
               const std::uint32_t first_use[256], std::uint8_t order[256]) noexcept {
    const std::uint32_t n = r.palette_count;
    std::uint32_t index[256];
    for (std::uint32_t i = 0; i < n; ++i) index[i] = i;
    auto alpha = [&](std::uint32_t i) { return i < r.trns_length ? r.trns[i] : 255; };
    auto luminance = [&](std::uint32_t i) {
        return 299u * r.palette[i][0] + 587u * r.palette[i][1] + 114u * r.palette[i][2];
    };
    switch (which) {
        case PaletteOrder::Luminance:
            std::stable_sort(index, index + n, [&](std::uint32_t a, std::uint32_t b) {
                const bool oa = alpha(a) == 255, ob = alpha(b) == 255;
                if (oa != ob) return !oa;
                return oa && luminance(a) < luminance(b);
            });
            break;
        case PaletteOrder::FirstUse:
            std::stable_sort(index, index + n, [&](std::uint32_t a, std::uint32_t b) {
                const bool oa = alpha(a) == 255, ob = alpha(b) == 255;
                if (oa != ob) return !oa;
                return first_use[a] < first_use[b];
            });
            break;
        case PaletteOrder::Frequency:
            std::stable_sort(index, index + n, [&](std::uint32_t a, std::uint32_t b) { return counts[a] > counts[b]; });
            break;
        default:
            break;
    }
    for (std::uint32_t i = 0; i < 256; ++i) order[i] = static_cast<std::uint8_t>(i < n ? index[i] : i);
}

}  // namespace

PaletteOrder choosePaletteOrder(ColourReduction& reduction, std::uint8_t* pixels, std::uint64_t count,
                                const PaletteImage* images, std::size_t image_count, ThreadPool* pool,
                                ByteBlock* streams) noexcept {
    if (reduction.colour_type != 3 || reduction.palette_count < 2 || reduction.trns_length > reduction.palette_count ||
        pixels == nullptr || count == 0 || count > SIZE_MAX || image_count == 0)
        return PaletteOrder::Sorted;

    // Counts and first use, over every pixel.
    std::uint64_t counts[256] = {};
    std::uint32_t first_use[256];
    std::fill(first_use, first_use + 256, UINT32_MAX);
    std::uint32_t seen = 0;
    for (std::uint64_t i = 0; i < count; ++i)
        if (counts[pixels[i]]++ == 0) first_use[pixels[i]] = seen++;

    ByteBlock renamed;
    std::unique_ptr<ImageRows[]> rows(new (std::nothrow) ImageRows[image_count]);
    std::unique_ptr<ByteBlock[]> best_streams, trial_streams;
    if (streams != nullptr) {
        best_streams.reset(new (std::nothrow) ByteBlock[image_count]);
        trial_streams.reset(new (std::nothrow) ByteBlock[image_count]);
        if (best_streams == nullptr || trial_streams == nullptr) return PaletteOrder::Sorted;
    }
    if (rows == nullptr || allocateArray(renamed, count) != 0) return PaletteOrder::Sorted;
    for (std::size_t i = 0; i < image_count; ++i)
        rows[i] = ImageRows{renamed.data() + images[i].offset, images[i].width, images[i].width, images[i].height};

    std::uint8_t best_order[256];
    std::uint64_t best_total = UINT64_MAX;
    PaletteOrder best = PaletteOrder::Sorted;
    for (int o = 0; o < kOrders; ++o) {
        const auto which = static_cast<PaletteOrder>(o);
        std::uint8_t order[256], rename[256];
        makeOrder(which, reduction, counts, first_use, order);
        for (std::uint32_t i = 0; i < 256; ++i) rename[order[i]] = static_cast<std::uint8_t>(i);
        for (std::uint64_t i = 0; i < count; ++i) renamed[i] = rename[pixels[i]];
        // An order that reaches the best total so far cannot win: its
        // remaining images are skipped.
        std::uint64_t total = 0;
        if (compressImages(pool, rows.get(), image_count, 1, trial_streams.get(), best_total, total) != 0)
            return PaletteOrder::Sorted;
        if (total < best_total) {
            best_total = total;
            best = which;
            std::memcpy(best_order, order, 256);
            std::swap(best_streams, trial_streams);
        }
    }
    if (streams != nullptr)
        for (std::size_t i = 0; i < image_count; ++i) streams[i] = std::move(best_streams[i]);
    if (best == PaletteOrder::Sorted) return best;

    std::uint8_t rename[256];
    for (std::uint32_t i = 0; i < 256; ++i) rename[best_order[i]] = static_cast<std::uint8_t>(i);
    for (std::uint64_t i = 0; i < count; ++i) pixels[i] = rename[pixels[i]];
    const ColourReduction before = reduction;
    reduction.trns_length = 0;
    for (std::uint32_t i = 0; i < before.palette_count; ++i) {
        const std::uint32_t old = best_order[i];
        std::memcpy(reduction.palette[i], before.palette[old], 3);
        reduction.trns[i] = old < before.trns_length ? before.trns[old] : 255;
        if (reduction.trns[i] != 255) reduction.trns_length = i + 1;
    }
    for (std::uint32_t i = before.palette_count; i < 256; ++i) reduction.trns[i] = 255;
    if (reduction.key.present) reduction.key.value = rename[reduction.key.value & 255];
    return best;
}

}  // namespace kinetrim
