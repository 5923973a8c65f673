#include "encoder/palette_order.h"

#include <algorithm>
#include <cstring>

#include "core/block.h"
#include "encoder/max_compress.h"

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

PaletteOrder choosePaletteOrder(ColourReduction& reduction, std::uint8_t* canvases, std::size_t frame_size,
                                std::uint64_t pixels_per_frame, std::uint32_t first_slot, std::uint32_t last_slot,
                                const PaletteSample& sample) noexcept {
    if (!maxCompressionAvailable() || reduction.colour_type != 3 || reduction.palette_count < 2 ||
        reduction.trns_length > reduction.palette_count || sample.rows == nullptr || sample.width == 0 ||
        sample.height == 0)
        return PaletteOrder::Sorted;

    // Counts and first use, over every pixel written.
    std::uint64_t counts[256] = {};
    std::uint32_t first_use[256];
    std::fill(first_use, first_use + 256, UINT32_MAX);
    std::uint32_t seen = 0;
    for (std::uint64_t k = first_slot; k <= last_slot; ++k) {
        const std::uint8_t* p = canvases + k * frame_size;
        for (std::uint64_t i = 0; i < pixels_per_frame; ++i) {
            const std::uint8_t v = p[i];
            if (counts[v]++ == 0) first_use[v] = seen++;
        }
    }

    ByteBlock remapped;
    std::uint64_t sample_bytes = 0;
    if (checkedMul(sample.width, sample.height, sample_bytes) != 0 || allocateArray(remapped, sample_bytes) != 0)
        return PaletteOrder::Sorted;
    // Unfiltered rows compress alike under every order.
    for (std::uint32_t y = 0; y < sample.height; ++y)
        std::memcpy(remapped.data() + std::size_t{y} * sample.width, sample.rows + y * sample.stride, sample.width);
    const std::size_t unfiltered = strongRowsSize(remapped.data(), sample.width, sample.width, sample.height, 1, false);
    if (unfiltered == 0) return PaletteOrder::Sorted;

    std::uint8_t best_order[256];
    std::size_t best_size = SIZE_MAX;
    PaletteOrder best = PaletteOrder::Sorted;
    for (int o = 0; o < kOrders; ++o) {
        const auto which = static_cast<PaletteOrder>(o);
        std::uint8_t order[256], rename[256];
        makeOrder(which, reduction, counts, first_use, order);
        for (std::uint32_t i = 0; i < 256; ++i) rename[order[i]] = static_cast<std::uint8_t>(i);
        for (std::uint32_t y = 0; y < sample.height; ++y) {
            const std::uint8_t* from = sample.rows + y * sample.stride;
            std::uint8_t* to = remapped.data() + std::size_t{y} * sample.width;
            for (std::uint32_t x = 0; x < sample.width; ++x) to[x] = rename[from[x]];
        }
        std::size_t size = strongRowsSize(remapped.data(), sample.width, sample.width, sample.height, 1, true);
        size = size == 0 ? unfiltered : std::min(size, unfiltered);
        if (size < best_size) {
            best_size = size;
            best = which;
            std::memcpy(best_order, order, 256);
        }
    }
    if (best == PaletteOrder::Sorted) return best;

    std::uint8_t rename[256];
    for (std::uint32_t i = 0; i < 256; ++i) rename[best_order[i]] = static_cast<std::uint8_t>(i);
    for (std::uint64_t k = first_slot; k <= last_slot; ++k) {
        std::uint8_t* p = canvases + k * frame_size;
        for (std::uint64_t i = 0; i < pixels_per_frame; ++i) p[i] = rename[p[i]];
    }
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
