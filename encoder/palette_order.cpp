/*
 * Picks the palette order whose images compress smallest and applies it. The pixels are first
 * scanned in parallel pieces for counts and first positions; makeOrder turns these into a
 * permutation for each order. Its inverse renames a copy of the pixels, and compressImages totals
 * the streams of that copy, bounded by the best total so far. The caller's reduction and pixels
 * change only after the last trial, so every earlier return leaves both as they were.
 */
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

// Must equal the number of PaletteOrder values, since the trial loop casts 0 to kOrders - 1 to
// that type.
constexpr int kOrders = 4;

// order[new] = old index, for the first `count` entries.
void makeOrder(PaletteOrder which, const ColourReduction& r, const std::uint64_t counts[256],
               const std::uint32_t first_use[256], std::uint8_t order[256]) noexcept {
    const std::uint32_t n = r.palette_count;
    std::uint32_t index[256];
    for (std::uint32_t i = 0; i < n; ++i) index[i] = i;
    // tRNS may be shorter than the palette; entries past its end are opaque.
    auto alpha = [&](std::uint32_t i) { return i < r.trns_length ? r.trns[i] : 255; };
    auto luminance = [&](std::uint32_t i) {
        // The weights add up to 1000, so white gives 255000 and 32 bits are ample.
        return 299u * r.palette[i][0] + 587u * r.palette[i][1] + 114u * r.palette[i][2];
    };
    switch (which) {
        case PaletteOrder::Luminance:
            std::stable_sort(index, index + n, [&](std::uint32_t a, std::uint32_t b) {
                const bool oa = alpha(a) == 255, ob = alpha(b) == 255;
                if (oa != ob) return !oa;
                // Two entries that are not opaque compare equal here, so the stable sort leaves
                // them in their old order.
                return oa && luminance(a) < luminance(b);
            });
            break;
        case PaletteOrder::FirstUse:
            std::stable_sort(index, index + n, [&](std::uint32_t a, std::uint32_t b) {
                const bool oa = alpha(a) == 255, ob = alpha(b) == 255;
                if (oa != ob) return !oa;
                // Unused entries carry UINT32_MAX and so go last among those of their kind, by old
                // index.
                return first_use[a] < first_use[b];
            });
            break;
        case PaletteOrder::Frequency:
            // Alpha plays no part here: a translucent entry that is rare can land behind opaque
            // ones, which lengthens tRNS.
            std::stable_sort(index, index + n, [&](std::uint32_t a, std::uint32_t b) { return counts[a] > counts[b]; });
            break;
        default:
            break;
    }
    // Values from n up map to themselves, so order is a permutation of all 256 bytes and its
    // inverse has no gaps.
    for (std::uint32_t i = 0; i < 256; ++i) order[i] = static_cast<std::uint8_t>(i < n ? index[i] : i);
}

// Pixels a task of the passes over all of them takes.
constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;

// One per piece, so that tasks count without sharing memory. A first of 0 is also a real position;
// only a nonzero count tells that it was set.
struct PieceCounts {
    std::uint64_t counts[256] = {};
    std::uint64_t first[256] = {};  // where each index first appears, where counted
};

// from and to may be the same block: each byte is read and written at its own position only, and
// the pieces do not overlap.
void renameAll(ThreadPool* pool, const std::uint8_t* from, std::uint8_t* to, std::uint64_t count,
               const std::uint8_t rename[256]) noexcept {
    // Rounded up, so that a short last piece is included: kPiece + 1 pixels make two pieces, the
    // second of one pixel.
    parallelFor(pool, static_cast<std::uint32_t>((count + kPiece - 1) / kPiece), [&](std::uint32_t k) noexcept {
        const std::uint64_t begin = std::uint64_t{k} * kPiece, end = std::min<std::uint64_t>(count, begin + kPiece);
        for (std::uint64_t i = begin; i < end; ++i) to[i] = rename[from[i]];
    });
}

}  // namespace

PaletteOrder choosePaletteOrder(ColourReduction& reduction, std::uint8_t* pixels, std::uint64_t count,
                                const PaletteImage* images, std::size_t image_count, ThreadPool* pool,
                                ByteBlock* streams, std::uint64_t give_up_at, bool* gave_up) noexcept {
    if (gave_up != nullptr) *gave_up = false;
    // With fewer than two entries there is nothing to reorder. Returning here leaves gave_up
    // false, which tells this case from a bound that was reached.
    if (reduction.colour_type != 3 || reduction.palette_count < 2 || reduction.trns_length > reduction.palette_count ||
        pixels == nullptr || count == 0 || count > SIZE_MAX || image_count == 0)
        return PaletteOrder::Sorted;

    // Counts and first use, over every pixel: each piece counts its own and
    // notes where each index first appears in it; an index's first use is
    // the rank of its earliest appearance.
    const std::uint32_t pieces = static_cast<std::uint32_t>((count + kPiece - 1) / kPiece);
    std::unique_ptr<PieceCounts[]> piece(new (std::nothrow) PieceCounts[pieces]);
    if (piece == nullptr) return PaletteOrder::Sorted;
    parallelFor(pool, pieces, [&](std::uint32_t k) noexcept {
        PieceCounts& c = piece[k];
        const std::uint64_t begin = std::uint64_t{k} * kPiece, end = std::min<std::uint64_t>(count, begin + kPiece);
        // i counts from the start of the whole block, so positions from different pieces can be
        // compared.
        for (std::uint64_t i = begin; i < end; ++i)
            if (c.counts[pixels[i]]++ == 0) c.first[pixels[i]] = i;
    });
    std::uint64_t counts[256] = {}, first_at[256];
    // UINT64_MAX marks an index that no pixel uses.
    std::fill(first_at, first_at + 256, UINT64_MAX);
    for (std::uint32_t k = 0; k < pieces; ++k)
        for (std::uint32_t v = 0; v < 256; ++v)
            if (piece[k].counts[v] != 0) {
                counts[v] += piece[k].counts[v];
                first_at[v] = std::min(first_at[v], piece[k].first[v]);
            }
    piece.reset();
    std::uint32_t by_first[256];
    for (std::uint32_t v = 0; v < 256; ++v) by_first[v] = v;
    // Ties occur only between unused indices, as two used ones cannot share a first position. All
    // unused ones get the same rank below, so an unstable sort does no harm. If 5 first appears at
    // 0 and 2 at 7, first_use[5] is 0 and first_use[2] is 1.
    std::sort(by_first, by_first + 256, [&](std::uint32_t a, std::uint32_t b) { return first_at[a] < first_at[b]; });
    std::uint32_t first_use[256];
    for (std::uint32_t r = 0; r < 256; ++r)
        first_use[by_first[r]] = first_at[by_first[r]] == UINT64_MAX ? UINT32_MAX : r;

    ByteBlock renamed;
    std::unique_ptr<ImageRows[]> rows(new (std::nothrow) ImageRows[image_count]);
    std::unique_ptr<ByteBlock[]> best_streams, trial_streams;
    if (streams != nullptr) {
        // Two sets, so that the best order's streams survive while the next trial writes its own.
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
        // The inverse of order: if it begins 2, 0, 1, then old index 2 becomes 0, 0 becomes 1 and
        // 1 becomes 2.
        for (std::uint32_t i = 0; i < 256; ++i) rename[order[i]] = static_cast<std::uint8_t>(i);
        renameAll(pool, pixels, renamed.data(), count, rename);
        // An order that reaches the best total so far, or the bound, cannot
        // win: its remaining images are skipped.
        std::uint64_t total = 0;
        if (compressImages(pool, rows.get(), image_count, 1, trial_streams.get(), std::min(best_total, give_up_at),
                           total) != 0)
            return PaletteOrder::Sorted;
        // A total cut short has reached the bound and fails this test, so a winner's total and
        // streams cover every image. The strict comparison gives ties to the earlier order.
        if (total < best_total && total < give_up_at) {
            best_total = total;
            best = which;
            std::memcpy(best_order, order, 256);
            std::swap(best_streams, trial_streams);
        }
    }
    if (best_total == UINT64_MAX) {
        if (gave_up != nullptr) *gave_up = true;
        return PaletteOrder::Sorted;
    }
    if (streams != nullptr)
        for (std::size_t i = 0; i < image_count; ++i) streams[i] = std::move(best_streams[i]);
    if (best == PaletteOrder::Sorted) return best;

    std::uint8_t rename[256];
    for (std::uint32_t i = 0; i < 256; ++i) rename[best_order[i]] = static_cast<std::uint8_t>(i);
    // renamed holds the last order tried, perhaps not the best, so the original pixels are renamed
    // in place.
    renameAll(pool, pixels, pixels, count, rename);
    // Entries are permuted, so they are read from a copy; in place, some would be overwritten
    // before they were moved.
    const ColourReduction before = reduction;
    reduction.trns_length = 0;
    for (std::uint32_t i = 0; i < before.palette_count; ++i) {
        const std::uint32_t old = best_order[i];
        std::memcpy(reduction.palette[i], before.palette[old], 3);
        reduction.trns[i] = old < before.trns_length ? before.trns[old] : 255;
        // Ends as 1 + the last entry that is not opaque: alphas 0, 255, 128, 255 give 3.
        if (reduction.trns[i] != 255) reduction.trns_length = i + 1;
    }
    for (std::uint32_t i = before.palette_count; i < 256; ++i) reduction.trns[i] = 255;
    // The key is an index too and has to follow its entry.
    if (reduction.key.present) reduction.key.value = rename[reduction.key.value & 255];
    return best;
}

}  // namespace kinetrim
