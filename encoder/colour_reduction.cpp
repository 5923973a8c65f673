/*
 * Chooses a more compact PNG colour type for the frames of an animation when their pixels allow
 * one, and rewrites the pixels to match. A cleaned-up ColourInput and the pixels feed a ColourScan
 * (colour table, gray levels, lattice colours, alpha flags); planColourReduction turns that into a
 * ColourPlan, and mapColours applies the plan. reduceColourType runs this whole path in place over
 * the canvases, in chunks on a thread pool, while the ColourGathering functions fill the same kind
 * of scan frame by frame and end in the same planner. Planning may sort the scan's colour table,
 * so all scanning has to be finished before it starts.
 */
#include "encoder/colour_reduction.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "core/animation.h"
#include "encoder/thread_pool.h"

namespace kinetrim {

namespace {

// Colours are looked up by their four samples packed red-low. A table of the
// colours seen so far would be searched linearly in first-seen order; this
// map gives the same first match in constant time.
constexpr std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) noexcept {
    return r | (g << 8) | (b << 16) | (a << 24);
}

// Records one pixel's colour. distinctCount runs from 0 to 257: up to 256 it is the number of
// table entries in use, and 257 means that more colours exist than the table can list, after which
// counting stops for good.
void collect(ColourScan& scan, ColourIndex& index, std::uint8_t r, std::uint8_t g, std::uint8_t b,
             std::uint8_t a) noexcept {
    if (scan.distinctCount > 256) return;
    const std::uint32_t key = pack(r, g, b, a);
    const int found = index.find(key);
    if (found >= 0) {
        ++scan.colourStats[found].count;
        return;
    }
    // The 257th colour is not stored, as the table is full; it just moves distinctCount to 257,
    // which the early return above then tests.
    if (scan.distinctCount < 256) {
        ColourStat& entry = scan.colourStats[scan.distinctCount];
        entry.count = 1;
        entry.red = r;
        entry.green = g;
        entry.blue = b;
        entry.alpha = a;
        // The index has to return the position in colourStats, since later hits use the result
        // directly as an array index.
        index.insert(key, static_cast<int>(scan.distinctCount));
        if (a == 0) scan.transparentSeen = true;
    }
    ++scan.distinctCount;
}

// Numbers the 4096 colours whose samples are multiples of 16. For (16, 32, 48) the cell is 1 * 256
// + 2 * 16 + 3 = 291, and findUnusedLatticeColour undoes the same arithmetic.
constexpr std::size_t latticeCell(std::uint32_t r, std::uint32_t g, std::uint32_t b) noexcept {
    return (r >> 4) * 256 + (g >> 4) * 16 + (b >> 4);
}

void copyTrns(ColourReduction& out, const std::uint8_t trns[256], std::uint32_t trns_length) noexcept {
    std::memcpy(out.trns, trns, trns_length);
    out.trns_length = trns_length;
}

// Cuts the table after its last entry that is not opaque, because a palette entry without a tRNS
// byte counts as opaque. Alphas 0, 128, 255, 255 give a length of 2. The sort by rising alpha puts
// such entries in front, which keeps the length short.
void setTableTrnsLength(ColourReduction& out, std::uint32_t entries) noexcept {
    out.trns_length = 0;
    for (std::uint32_t i = 0; i < entries; ++i)
        if (out.trns[i] != 255) out.trns_length = i + 1;
}

// Sorts the collected colours (plus a transparent entry when there is room
// and none was seen) into the output palette and returns the map from a
// collected colour to the first sorted entry that matches it.
void buildPalette(ColourScan& scan, ColourReduction& out, ColourIndex& remap) noexcept {
    // The added entry takes the red, green and blue that the ColourScan constructor put there:
    // after 5 collected colours it is (5, 5, 5) with alpha 0. It makes a transparent index
    // available even though no scanned pixel has one.
    if (!scan.transparentSeen && scan.distinctCount < 256) {
        scan.colourStats[scan.distinctCount].alpha = 0;
        ++scan.distinctCount;
    }
    const std::uint32_t n = scan.distinctCount;
    // This reorders scan.colourStats, so positions handed out earlier by the index of the scan no
    // longer point at their colours. From here on, pixels have to be looked up through remap.
    std::sort(scan.colourStats, scan.colourStats + n,
              [](const ColourStat& a, const ColourStat& b) { return compareColourStats(a, b) < 0; });
    out.colour_type = 3;
    out.palette_count = n;
    for (std::uint32_t i = 0; i < n; ++i) {
        const ColourStat& e = scan.colourStats[i];
        out.palette[i][0] = e.red;
        out.palette[i][1] = e.green;
        out.palette[i][2] = e.blue;
        out.trns[i] = e.alpha;
        remap.insert(pack(e.red, e.green, e.blue, e.alpha), static_cast<int>(i));
    }
    setTableTrnsLength(out, n);
}

std::uint8_t remapped(ColourIndex& remap, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) noexcept {
    const int index = remap.find(pack(r, g, b, a));
    return static_cast<std::uint8_t>(index < 0 ? 0 : index);  // every collected colour is in the palette
}

// Derives the key, the pixel value that paints as transparent, from the finished tRNS bytes, so it
// must run after the last change to them. For RGB the three low bytes are packed red-low: the key
// (0, 0, 16) becomes 65536 * 16 = 1048576.
void finishKey(ColourReduction& out) noexcept {
    switch (out.colour_type) {
        case 0:
            out.key.present = out.trns_length != 0;
            out.key.value = out.key.present ? out.trns[1] : 0;
            break;
        case 2:
            out.key.present = out.trns_length != 0;
            out.key.value = out.key.present ? out.trns[1] + 256u * out.trns[3] + 65536u * out.trns[5] : 0;
            break;
        case 3:
            out.key = {};
            // The first fully transparent entry is the key; partly transparent entries do not
            // qualify. Stopping at trns_length loses nothing, as the entries after it are opaque.
            for (std::uint32_t i = 0; i < out.trns_length; ++i) {
                if (out.trns[i] == 0) {
                    out.key.present = true;
                    out.key.value = i;
                    break;
                }
            }
            break;
        default:
            // The remaining types that carry alpha need no reserved colour: a pixel of zero
            // samples is already fully transparent.
            out.key.present = true;
            out.key.value = 0;
            break;
    }
}

// Adds what a later chunk of slots saw to what the chunks before it saw. In
// the slot order, the colours come out in the order a single pass would
// have met them, with the same counts and flags.
enum class Merge { Colours, Counts };
void mergeScan(ColourScan& into, ColourIndex& index, const ColourScan& part, Merge how) noexcept {
    into.allGray = into.allGray && part.allGray;
    into.binaryAlpha = into.binaryAlpha && part.binaryAlpha;
    into.alphaAnd &= part.alphaAnd;
    for (std::size_t i = 0; i < 256; ++i) into.grayUsed[i] = into.grayUsed[i] || part.grayUsed[i];
    for (std::size_t i = 0; i < 4096; ++i) into.latticeUsed[i] = into.latticeUsed[i] || part.latticeUsed[i];
    if (how == Merge::Counts) {
        // Palette indexes mean the same in every chunk, so counts are added position by position.
        // The colours held in the parts are ignored here: beginScan is applied to the target scan
        // and not to the parts.
        for (std::size_t i = 0; i < 256; ++i) into.colourStats[i].count += part.colourStats[i].count;
        into.transparentSeen = into.transparentSeen || part.transparentSeen;
        return;
    }
    // A part that overflowed has distinctCount 257 but just 256 stored entries, hence the cap.
    const std::uint32_t listed = std::min<std::uint32_t>(part.distinctCount, 256);
    for (std::uint32_t i = 0; i < listed && into.distinctCount <= 256; ++i) {
        const ColourStat& e = part.colourStats[i];
        const std::uint32_t key = pack(e.red, e.green, e.blue, e.alpha);
        const int found = index.find(key);
        if (found >= 0) {
            into.colourStats[found].count += e.count;
            continue;
        }
        if (into.distinctCount < 256) {
            into.colourStats[into.distinctCount] = e;
            index.insert(key, static_cast<int>(into.distinctCount));
            if (e.alpha == 0) into.transparentSeen = true;
        }
        ++into.distinctCount;
    }
    // The colours that an overflowed part left out cannot be merged, so the total is forced to the
    // overflow value even if the listed ones fit.
    if (part.distinctCount > 256) into.distinctCount = 257;
}

// The written slots, visited in chunks of whole slots that run at once when
// there is a pool.
struct Frames {
    std::uint8_t* canvases;
    const CanvasLayout& layout;
    std::uint64_t pixels;  // of a slot
    std::uint32_t first_slot;
    std::uint32_t num_frames;
    ThreadPool* pool;

    std::uint32_t chunkCount() const noexcept {
        // Both ends of the range are written slots: first_slot 0 with num_frames 10 gives 11
        // slots. The subtraction is done in 64 bits, so the added 1 cannot wrap.
        const std::uint64_t slots = std::uint64_t{num_frames} - first_slot + 1;
        const std::uint64_t workers = pool != nullptr ? pool->workerCount() : 0;
        // Up to four chunks per worker even out the load when slots take unequal time, and there
        // are never more chunks than slots. With 11 slots and 2 workers there are 8 chunks.
        return workers == 0 ? 1 : static_cast<std::uint32_t>(std::min(slots, 4 * workers));
    }

    // Slots first_slot + [slots * c / chunks, slots * (c + 1) / chunks).
    template <class Fn>
    void eachIn(std::uint32_t c, std::uint32_t chunks, Fn&& fn) const {
        const std::uint64_t slots = std::uint64_t{num_frames} - first_slot + 1;
        // The end of one chunk is computed by the same formula as the start of the next, so no
        // slot is skipped or visited twice. With 11 slots in 8 chunks, chunk 0 takes slot 0 and
        // chunk 7 takes slots 9 and 10, counted from first_slot.
        for (std::uint64_t k = first_slot + slots * c / chunks; k < first_slot + slots * (c + 1) / chunks; ++k)
            fn(layout.slot(canvases, k));
    }

    // Rewrites every slot in place by `plan`; each chunk works with its own
    // copy of the plan, whose lookups remember their last colour.
    void eachSlot(const ColourPlan& plan) const {
        const std::uint32_t chunks = chunkCount();
        parallelFor(pool, chunks, [&](std::uint32_t c) {
            ColourPlan local = plan;
            eachIn(c, chunks, [&](std::uint8_t* slot) { mapColours(local, slot, slot, pixels); });
        });
    }

    // Scans every slot: fn(part, slot) records into the part of its chunk,
    // and the parts are merged into `into` in slot order.
    template <class Fn>
    void scan(ColourScan& into, Merge how, const Fn& fn) const {
        std::uint32_t chunks = chunkCount();
        // If the parts cannot be allocated, the scan falls back to one chunk that uses the local
        // part, giving the same result without parallel work.
        std::unique_ptr<ScanPart[]> parts(chunks > 1 ? new (std::nothrow) ScanPart[chunks] : nullptr);
        if (parts == nullptr) chunks = 1;
        ScanPart single;
        auto part = [&](std::uint32_t c) -> ScanPart& { return chunks == 1 ? single : parts[c]; };
        parallelFor(pool, chunks, [&](std::uint32_t c) {
            ScanPart& mine = part(c);
            eachIn(c, chunks, [&](const std::uint8_t* slot) { fn(mine, slot); });
        });
        // The index starts empty, so in Colours mode the target scan must not hold collected
        // colours yet; they would not be found and would be listed a second time. The merge also
        // reads every part, so it relies on parallelFor returning after all chunks are done.
        ColourIndex index;
        for (std::uint32_t c = 0; c < chunks; ++c) mergeScan(into, index, part(c).scan, how);
    }
};

// What one pixel adds to the statistics, by the layout of the frames.
void scanRgbaPixel(ScanPart& part, const std::uint8_t* p) noexcept {
    ColourScan& scan = part.scan;
    const std::uint8_t r = p[0], g = p[1], b = p[2], a = p[3];
    // Stays 255 as long as all pixels are opaque; planRgba uses that to tell whether RGB needs a
    // key at all.
    scan.alphaAnd &= a;
    // The colour of a fully transparent pixel is invisible, so it neither blocks gray nor occupies
    // a gray level or lattice cell. It is still collected below, where two transparent pixels of
    // different colour count as two entries.
    if (a != 0) {
        if (a != 255)
            scan.binaryAlpha = false;
        else if (((r | g | b) & 0x0F) == 0)
            scan.latticeUsed[latticeCell(r, g, b)] = true;
        if (r == g && g == b)
            scan.grayUsed[r] = true;
        else
            scan.allGray = false;
    }
    collect(scan, part.index, r, g, b, a);
}

// The alpha an RGB pixel is collected with: 0 for the input's key colour.
std::uint8_t collectedAlpha(const ColourInput& in, std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
    return in.trns_length != 0 && r == in.trns[1] && g == in.trns[3] && b == in.trns[5] ? 0 : 255;
}

void scanRgbPixel(ScanPart& part, const ColourInput& in, const std::uint8_t* p) noexcept {
    ColourScan& scan = part.scan;
    const std::uint8_t r = p[0], g = p[1], b = p[2];
    // Just colours with all low nibbles zero can collide with a lattice key, so others need no
    // mark. With a keyed input the cells are not needed, as planRgb then keeps the input's key for
    // RGB output.
    if (in.trns_length == 0 && ((r | g | b) & 0x0F) == 0) scan.latticeUsed[latticeCell(r, g, b)] = true;
    if (r == g && g == b)
        scan.grayUsed[r] = true;
    else
        scan.allGray = false;
    // A gray key colour is marked as a used level above even though it is shown as transparent, so
    // the gray key found later always differs from it.
    collect(scan, part.index, r, g, b, collectedAlpha(in, r, g, b));
}

void scanGrayAlphaPixel(ScanPart& part, const std::uint8_t* p) noexcept {
    ColourScan& scan = part.scan;
    const std::uint8_t g = p[0], a = p[1];
    // Gray levels are marked for opaque pixels alone. A partly transparent pixel clears
    // binaryAlpha, which already rules out the plain gray output that would need the level.
    if (a != 0) {
        if (a != 255)
            scan.binaryAlpha = false;
        else
            scan.grayUsed[g] = true;
    }
    collect(scan, part.index, g, g, g, a);
}

// Scans `count` pixels of the input layout into `part`.
void scanPixels(ScanPart& part, const ColourInput& in, const std::uint8_t* p, std::uint64_t count) noexcept {
    // The loops compare for equality with the end, so their strides of 4, 3, 2 and 1 must agree
    // with nativeBytesPerPixel.
    const std::uint8_t* const end = p + count * nativeBytesPerPixel(in.colour_type);
    switch (in.colour_type) {
        case 6:
            for (; p != end; p += 4) scanRgbaPixel(part, p);
            break;
        case 2:
            for (; p != end; p += 3) scanRgbPixel(part, in, p);
            break;
        case 4:
            for (; p != end; p += 2) scanGrayAlphaPixel(part, p);
            break;
        case 3:
            // A palette pixel needs no lookup: its index is its table position. Colours and flags
            // are worked out later, in planPalette, from the entries that were counted.
            for (; p != end; ++p) ++part.scan.colourStats[*p].count;
            break;
        case 0:
            if (in.trns_length == 0)
                for (; p != end; ++p) part.scan.grayUsed[*p] = true;
            break;
        default:
            break;
    }
}

Merge mergeOf(std::uint8_t colour_type) noexcept {
    return colour_type == 3 || colour_type == 0 ? Merge::Counts : Merge::Colours;
}

// Sets up the table before any pixel is scanned: a palette's entries take
// the input colours.
void beginScan(ColourScan& scan, const ColourInput& in) noexcept {
    if (in.colour_type != 3) return;
    for (std::uint32_t i = 0; i < in.palette_count; ++i) {
        scan.colourStats[i].red = in.palette[i][0];
        scan.colourStats[i].green = in.palette[i][1];
        scan.colourStats[i].blue = in.palette[i][2];
        // The alpha is read for each palette entry whatever trns_length says, so the caller's
        // array must hold 255 for opaque entries that have no tRNS byte.
        scan.colourStats[i].alpha = in.trns[i];
    }
}

// Whether the collected colours fit a palette image, with an entry left for
// the key when one is wanted and no colour is transparent.
bool paletteFits(const ColourScan& scan, bool keep_key_entry) noexcept {
    return scan.distinctCount <= paletteRoom(scan.transparentSeen, keep_key_entry);
}

void planRgba(ColourScan& scan, ColourPlan& plan, ColourTypeSet allowed, bool keep_key_entry) noexcept {
    ColourReduction& out = plan.reduction;
    // The limit of 256 colours guarantees a free level when one is needed. A transparent pixel
    // takes at least one table entry, so at most 255 opaque grays remain and findUnusedGray
    // succeeds. If it fails, all 256 entries are opaque grays, no pixel is transparent, and the
    // fallback level 0 is never written.
    if (scan.distinctCount <= 256 && scan.allGray && scan.binaryAlpha && allowsColourType(allowed, 0)) {
        out.colour_type = 0;
        plan.rewrite = ColourPlan::Rewrite::RgbaToGray;
        plan.level = findUnusedGray(scan, out) ? out.trns[1] : 0;
    } else if (paletteFits(scan, keep_key_entry) && allowsColourType(allowed, 3)) {
        buildPalette(scan, out, plan.remap);
        plan.rewrite = ColourPlan::Rewrite::RgbaToPalette;
    } else if (scan.allGray && allowsColourType(allowed, 4)) {
        out.colour_type = 4;
        plan.rewrite = ColourPlan::Rewrite::RgbaToGrayAlpha;
    } else if (scan.binaryAlpha && allowsColourType(allowed, 2)) {
        const bool keyed = findUnusedLatticeColour(scan, out);
        // RGB works if nothing is transparent or if a free colour can stand for transparent. With
        // transparent pixels and all 4096 lattice cells taken, the frames stay RGBA and
        // plan.rewrite is left untouched.
        if (scan.alphaAnd == 255 || keyed) {
            out.colour_type = 2;
            plan.rewrite = ColourPlan::Rewrite::RgbaToRgb;
            plan.key[0] = out.trns[1];
            plan.key[1] = out.trns[3];
            plan.key[2] = out.trns[5];
        } else {
            out.colour_type = 6;
        }
    } else {
        out.colour_type = 6;
    }
}

void planRgb(ColourScan& scan, ColourPlan& plan, const ColourInput& in, ColourTypeSet allowed,
             bool keep_key_entry) noexcept {
    ColourReduction& out = plan.reduction;
    const bool keyed_input = in.trns_length != 0;
    // The low bytes of the input's key samples let mapColours recognise keyed pixels; keyed_input
    // keeps these values from being matched when the input has no key.
    plan.key[0] = in.trns[1];
    plan.key[1] = in.trns[3];
    plan.key[2] = in.trns[5];
    plan.keyed_input = keyed_input;
    if (scan.allGray && allowsColourType(allowed, 0)) {
        // Without an input key, failure is harmless: the output merely has no key. With one, the
        // transparent pixels need a level that no gray pixel uses, and if all 256 are taken the
        // image stays RGB under its old key.
        const bool found = findUnusedGray(scan, out);
        if (!keyed_input) {
            out.colour_type = 0;
            plan.rewrite = ColourPlan::Rewrite::RgbToGray;
        } else if (found) {
            out.colour_type = 0;
            plan.rewrite = ColourPlan::Rewrite::RgbToGrayKeyed;
            plan.level = out.trns[1];
        } else {
            out.colour_type = 2;
            copyTrns(out, in.trns, in.trns_length);
        }
    } else if (paletteFits(scan, keep_key_entry) && allowsColourType(allowed, 3)) {
        buildPalette(scan, out, plan.remap);
        plan.rewrite = ColourPlan::Rewrite::RgbToPalette;
    } else {
        out.colour_type = 2;
        if (keyed_input)
            copyTrns(out, in.trns, in.trns_length);
        else
            findUnusedLatticeColour(scan, out);
    }
}

void planGrayAlpha(ColourScan& scan, ColourPlan& plan, ColourTypeSet allowed, bool keep_key_entry) noexcept {
    ColourReduction& out = plan.reduction;
    // The same counting argument as in planRgba holds here: with at most 256 gray and alpha pairs,
    // one of them transparent, some opaque gray level is free. The scan does not touch allGray,
    // because this layout cannot hold anything but grays.
    if (scan.distinctCount <= 256 && scan.binaryAlpha && allowsColourType(allowed, 0)) {
        out.colour_type = 0;
        plan.rewrite = ColourPlan::Rewrite::GrayAlphaToGray;
        plan.level = findUnusedGray(scan, out) ? out.trns[1] : 0;
    } else if (paletteFits(scan, keep_key_entry) && allowsColourType(allowed, 3)) {
        buildPalette(scan, out, plan.remap);
        plan.rewrite = ColourPlan::Rewrite::GrayAlphaToPalette;
    } else {
        out.colour_type = 4;
    }
}

void planPalette(ColourScan& scan, ColourPlan& plan, const ColourInput& in, ColourTypeSet allowed) noexcept {
    ColourReduction& out = plan.reduction;
    ColourStat* const stats = scan.colourStats;
    // An index beyond the PLTE entries is shown with whatever the palette
    // storage holds there; the scan and the remapping must both see that
    // colour, or the gray decision and the pixels would disagree.
    for (std::uint32_t i = in.palette_count; i < 256; ++i) {
        if (stats[i].count == 0) continue;
        stats[i].red = in.palette[i][0];
        stats[i].green = in.palette[i][1];
        stats[i].blue = in.palette[i][2];
        stats[i].alpha = in.trns[i];
    }
    // The flags are derived from counted entries alone, so a coloured or partly transparent entry
    // that no pixel uses does not prevent a gray result.
    for (std::uint32_t i = 0; i < 256; ++i) {
        const ColourStat& e = stats[i];
        if (e.count == 0) continue;
        if (e.alpha == 0)
            scan.transparentSeen = true;
        else if (e.alpha != 255)
            scan.binaryAlpha = false;
        else if (e.red == e.green && e.green == e.blue)
            scan.grayUsed[e.red] = true;
        else
            scan.allGray = false;
    }

    plan.rewrite = ColourPlan::Rewrite::ByTable;
    if (scan.allGray && scan.binaryAlpha && allowsColourType(allowed, 0)) {
        out.colour_type = 0;
        const bool found = findUnusedGray(scan, out);
        const std::uint8_t v = found ? out.trns[1] : 0;
        // Red stands for all three samples, as the opaque entries in use are gray. Entries that
        // are not in use may get a meaningless level, but no pixel looks them up.
        for (std::uint32_t i = 0; i < 256; ++i)
            plan.table[i] = scan.transparentSeen && stats[i].alpha == 0 ? v : in.palette[i][0];
        return;
    }

    // Palette re-sort: unused entries fall behind the used ones, and the first
    // unused entry becomes the transparent one when no used entry is.
    bool transparent_given = scan.transparentSeen;
    for (std::uint32_t i = 0; i < 256; ++i) {
        if (stats[i].count != 0) continue;
        // With alpha 255 and count 0, unused entries sort after the used ones. The single entry
        // given alpha 0 goes to the front instead, which keeps it inside palette_count.
        stats[i].alpha = 255;
        if (!transparent_given) {
            stats[i].alpha = 0;
            transparent_given = true;
        }
    }
    std::sort(stats, stats + 256,
              [](const ColourStat& a, const ColourStat& b) { return compareColourStats(a, b) < 0; });
    out.colour_type = 3;
    out.palette_count = 0;
    for (std::uint32_t i = 0; i < 256; ++i) {
        out.palette[i][0] = stats[i].red;
        out.palette[i][1] = stats[i].green;
        out.palette[i][2] = stats[i].blue;
        out.trns[i] = stats[i].alpha;
        // The last used position sets the size, so the unused tail is dropped while an unused
        // transparent entry at the front is kept.
        if (stats[i].count != 0) out.palette_count = i + 1;
    }
    setTableTrnsLength(out, 256);

    // Entries are matched by colour and alpha because the sort discarded their old positions.
    // Input entries with equal values all map to the first match, and an entry that was dropped
    // maps to 0 unless a kept one has the same values.
    for (std::uint32_t p = 0; p < 256; ++p) {
        plan.table[p] = 0;
        for (std::uint32_t k = 0; k < out.palette_count; ++k) {
            if (out.palette[k][0] == in.palette[p][0] && out.palette[k][1] == in.palette[p][1] &&
                out.palette[k][2] == in.palette[p][2] && out.trns[k] == in.trns[p]) {
                plan.table[p] = static_cast<std::uint8_t>(k);
                break;
            }
        }
    }
}

// A gray or RGB tRNS whose samples do not fit 8 bits matches no pixel.
ColourInput sanitized(std::uint8_t colour_type, const std::uint8_t palette[256][3], std::uint32_t palette_count,
                      const std::uint8_t trns[256], std::uint32_t trns_length) noexcept {
    ColourInput in;
    in.colour_type = colour_type;
    // The whole arrays are copied, not just the counted part, so callers must pass full storage
    // for 256 entries. planPalette depends on the values beyond palette_count.
    std::memcpy(in.palette, palette, sizeof in.palette);
    std::memcpy(in.trns, trns, sizeof in.trns);
    in.palette_count = std::min<std::uint32_t>(palette_count, 256);
    in.trns_length = std::min<std::uint32_t>(trns_length, 256);
    // The samples are 16 bits with the high byte first, so a value that fits 8 bits has zero at
    // the even positions and its level at the odd ones.
    if (colour_type == 0 && (in.trns_length != 2 || trns[0] != 0)) in.trns_length = 0;
    if (colour_type == 2 && (in.trns_length != 6 || trns[0] != 0 || trns[2] != 0 || trns[4] != 0)) in.trns_length = 0;
    return in;
}

}  // namespace

ColourReduction::ColourReduction() noexcept {
    // Opaque is the neutral value: palette entries that are never filled in then add nothing to
    // the tRNS length.
    std::fill(std::begin(trns), std::end(trns), std::uint8_t{255});
}

ColourScan::ColourScan() noexcept {
    for (int i = 0; i < 256; ++i) {
        // Gives each position a known colour of its own, so entries added or sorted without a
        // pixel behind them still come out the same on each run.
        colourStats[i].red = colourStats[i].green = colourStats[i].blue = static_cast<std::uint8_t>(i);
    }
}

// Orders by rising alpha, then falling count, then colour. Zero is returned just for entries equal
// in all fields, so the result does not depend on std::sort, which may reorder equal elements.
int compareColourStats(const ColourStat& a, const ColourStat& b) noexcept {
    if (a.alpha != b.alpha) return a.alpha < b.alpha ? -1 : 1;
    if (a.count != b.count) return a.count > b.count ? -1 : 1;
    if (a.red != b.red) return a.red < b.red ? -1 : 1;
    if (a.green != b.green) return a.green < b.green ? -1 : 1;
    if (a.blue != b.blue) return a.blue < b.blue ? -1 : 1;
    return 0;
}

bool findUnusedGray(const ColourScan& scan, ColourReduction& out) noexcept {
    for (int v = 0; v < 256; ++v) {
        if (scan.grayUsed[v]) continue;
        out.trns[0] = 0;
        out.trns[1] = static_cast<std::uint8_t>(v);
        out.trns_length = 2;
        return true;
    }
    return false;
}

bool findUnusedLatticeColour(const ColourScan& scan, ColourReduction& out) noexcept {
    for (int c = 0; c < 4096; ++c) {
        if (scan.latticeUsed[c]) continue;
        out.trns[0] = 0;
        out.trns[1] = static_cast<std::uint8_t>(16 * (c / 256));
        out.trns[2] = 0;
        out.trns[3] = static_cast<std::uint8_t>(16 * ((c / 16) % 16));
        out.trns[4] = 0;
        out.trns[5] = static_cast<std::uint8_t>(16 * (c % 16));
        out.trns_length = 6;
        return true;
    }
    return false;
}

// The fewest bits that hold every gray level used and the key exactly.
std::uint8_t grayBits(const ColourScan& scan, const ColourReduction& out) noexcept {
    for (const std::uint8_t bits : {1, 2, 4}) {
        // The distance between neighbouring levels at this depth: 255, 85 or 17. A level survives
        // the reduction exactly if it is a multiple, so 51 = 3 * 17 fits 4 bits but not 2.
        const int step = 255 / ((1 << bits) - 1);
        bool exact = !out.key.present || out.key.value % step == 0;
        for (int v = 0; exact && v < 256; ++v) exact = !scan.grayUsed[v] || v % step == 0;
        if (exact) return bits;
    }
    return 8;
}

// A gray key of the reduction's own that is not exact at the fewest bits
// the used levels fit moves to the lowest unused level that is, and the
// pixels that were to take it take the new one.
void keyOnGrid(const ColourScan& scan, ColourPlan& plan) noexcept {
    ColourReduction& out = plan.reduction;
    const std::uint8_t old = out.trns[1];
    // With levels 0 and 255 in use, findUnusedGray picks 1, which would force 8 bits. One bit fits
    // the levels but has no free one; at 2 bits the step is 85, 85 is free, and the key moves
    // there, so grayBits returns 2.
    for (const int bits : {1, 2, 4}) {
        const int step = 255 / ((1 << bits) - 1);
        bool exact = true;
        for (int v = 0; exact && v < 256; ++v) exact = !scan.grayUsed[v] || v % step == 0;
        if (!exact) continue;
        if (old % step == 0) return;
        for (int v = 0; v < 256; v += step) {
            if (scan.grayUsed[v]) continue;
            out.trns[1] = static_cast<std::uint8_t>(v);
            if (plan.level == old) plan.level = out.trns[1];
            if (plan.rewrite == ColourPlan::Rewrite::ByTable)
                for (std::uint8_t& t : plan.table)
                    if (t == old) t = out.trns[1];
            return;
        }
    }
}

ColourPlan planColourReduction(ColourScan& scan, const ColourInput& in, ColourTypeSet allowed,
                               bool keep_key_entry = false, bool gray_key_on_grid = false) noexcept {
    ColourPlan plan;
    plan.input_colour_type = in.colour_type;
    ColourReduction& out = plan.reduction;
    switch (in.colour_type) {
        case 6:
            planRgba(scan, plan, allowed, keep_key_entry);
            break;
        case 2:
            planRgb(scan, plan, in, allowed, keep_key_entry);
            break;
        case 4:
            planGrayAlpha(scan, plan, allowed, keep_key_entry);
            break;
        case 3:
            planPalette(scan, plan, in, allowed);
            break;
        case 0:
            out.colour_type = 0;
            if (in.trns_length != 0)
                copyTrns(out, in.trns, in.trns_length);
            else
                findUnusedGray(scan, out);
            break;
        default:
            out.colour_type = in.colour_type;
            break;
    }
    // Depends on the output type chosen above, not on the type of the input.
    out.bytes_per_pixel = nativeBytesPerPixel(out.colour_type);
    // Gray frames with a key of their own are not scanned: their levels are
    // not known.
    const bool levels_known = in.colour_type != 0 || in.trns_length == 0;
    // The key has to move before finishKey copies it and before grayBits tests it; otherwise the
    // reported key and depth would not match the pixels that mapColours writes.
    if (gray_key_on_grid && out.colour_type == 0 && levels_known && out.trns_length == 2) keyOnGrid(scan, plan);
    finishKey(out);
    if (out.colour_type == 0 && levels_known) out.gray_bits = grayBits(scan, out);
    return plan;
}

void mapColours(ColourPlan& plan, const std::uint8_t* in, std::uint8_t* out, std::uint64_t count) noexcept {
    using Rewrite = ColourPlan::Rewrite;
    // Input and output may share a buffer because no rewrite makes a pixel larger, so going
    // forward, the write position never passes the read position.
    const std::size_t in_bpp = nativeBytesPerPixel(plan.input_colour_type);
    const std::uint8_t* const end = in + count * in_bpp;
    const std::uint8_t v = plan.level;
    const std::uint8_t kr = plan.key[0], kg = plan.key[1], kb = plan.key[2];
    ColourIndex& remap = plan.remap;
    // Each pixel is read whole before its output, which may start at the
    // same byte, is written.
    switch (plan.rewrite) {
        case Rewrite::None:
            if (in != out) std::memmove(out, in, static_cast<std::size_t>(count * in_bpp));
            break;
        case Rewrite::RgbaToGray:
            // Any of the three samples would do for visible pixels, since this rewrite is chosen
            // only if they are all gray.
            for (; in != end; in += 4, ++out) *out = in[3] != 0 ? in[1] : v;
            break;
        case Rewrite::RgbaToPalette:
            for (; in != end; in += 4, ++out) *out = remapped(remap, in[0], in[1], in[2], in[3]);
            break;
        case Rewrite::RgbaToGrayAlpha:
            for (; in != end; in += 4, out += 2) {
                // Transparent pixels may have unequal samples here, as the scan ignores them: (10,
                // 20, 30, 0) becomes gray 30 with alpha 0, which looks the same.
                const std::uint8_t b = in[2], a = in[3];
                out[0] = b;
                out[1] = a;
            }
            break;
        case Rewrite::RgbaToRgb:
            for (; in != end; in += 4, out += 3) {
                const std::uint8_t r = in[0], g = in[1], b = in[2], a = in[3];
                if (a == 0) {
                    out[0] = kr, out[1] = kg, out[2] = kb;
                } else {
                    out[0] = r, out[1] = g, out[2] = b;
                }
            }
            break;
        case Rewrite::RgbToGray:
            for (; in != end; in += 3, ++out) *out = in[0];
            break;
        case Rewrite::RgbToGrayKeyed:
            for (; in != end; in += 3, ++out) {
                const std::uint8_t r = in[0], g = in[1], b = in[2];
                *out = r == kr && g == kg && b == kb ? v : r;
            }
            break;
        case Rewrite::RgbToPalette:
            for (; in != end; in += 3, ++out) {
                const std::uint8_t r = in[0], g = in[1], b = in[2];
                // Must give the same alpha as collectedAlpha did in the scan, or the lookup would
                // miss and remapped would fall back to index 0.
                const std::uint8_t a = plan.keyed_input && r == kr && g == kg && b == kb ? 0 : 255;
                *out = remapped(remap, r, g, b, a);
            }
            break;
        case Rewrite::GrayAlphaToGray:
            for (; in != end; in += 2, ++out) *out = in[1] != 0 ? in[0] : v;
            break;
        case Rewrite::GrayAlphaToPalette:
            for (; in != end; in += 2, ++out) {
                const std::uint8_t g = in[0], a = in[1];
                *out = remapped(remap, g, g, g, a);
            }
            break;
        case Rewrite::ByTable:
            for (; in != end; ++in, ++out) *out = plan.table[*in];
            break;
    }
}

ColourReduction reduceColourType(std::uint8_t* canvases, const CanvasLayout& slots, std::uint32_t first_slot,
                                 std::uint32_t num_frames, std::uint8_t colour_type, const std::uint8_t palette[256][3],
                                 std::uint32_t palette_count, const std::uint8_t trns[256], std::uint32_t trns_length,
                                 ThreadPool* pool, ColourTypeSet allowed, bool palette_keeps_key,
                                 bool gray_key_on_grid) noexcept {
    const ColourInput in = sanitized(colour_type, palette, palette_count, trns, trns_length);
    const std::uint64_t pixels_per_frame = std::uint64_t{slots.width} * slots.height;
    const Frames frames{canvases, slots, pixels_per_frame, first_slot, num_frames, pool};
    ColourScan scan;
    beginScan(scan, in);
    // Gray with a valid key is passed through without a scan: it is already one byte per pixel and
    // keeps its own key.
    const bool scanned = colour_type == 6 || colour_type == 2 || colour_type == 4 || colour_type == 3 ||
                         (colour_type == 0 && in.trns_length == 0);
    if (scanned)
        frames.scan(scan, mergeOf(colour_type),
                    [&](ScanPart& part, const std::uint8_t* slot) { scanPixels(part, in, slot, pixels_per_frame); });
    // A still image paints no key: only later frames' difference images do.
    ColourPlan plan =
        planColourReduction(scan, in, allowed, palette_keeps_key && num_frames > first_slot, gray_key_on_grid);
    if (plan.rewrite != ColourPlan::Rewrite::None) frames.eachSlot(plan);
    return plan.reduction;
}

ColourInput colourInput(std::uint8_t colour_type, const std::uint8_t palette[256][3], std::uint32_t palette_count,
                        const std::uint8_t trns[256], std::uint32_t trns_length) noexcept {
    return sanitized(colour_type, palette, palette_count, trns, trns_length);
}

void beginColourGathering(ColourGathering& g, std::uint8_t colour_type, const std::uint8_t palette[256][3],
                          std::uint32_t palette_count, const std::uint8_t trns[256],
                          std::uint32_t trns_length) noexcept {
    g.input = sanitized(colour_type, palette, palette_count, trns, trns_length);
    g.part = ScanPart{};
    beginScan(g.part.scan, g.input);
}

bool sameColourInput(const ColourInput& a, const ColourInput& b) noexcept {
    if (a.colour_type != b.colour_type) return false;
    switch (a.colour_type) {
        case 0:
            // Comparing two bytes is enough because sanitized leaves a gray key length of either 0
            // or 2.
            return a.trns_length == b.trns_length && (a.trns_length == 0 || std::memcmp(a.trns, b.trns, 2) == 0);
        case 2:
            return a.trns_length == b.trns_length && (a.trns_length == 0 || std::memcmp(a.trns, b.trns, 6) == 0);
        case 3:
            // The full storage is compared, as pixels may use indexes past palette_count and show
            // what is stored there. The full alpha array also makes a check of trns_length
            // unnecessary.
            return a.palette_count == b.palette_count && std::memcmp(a.palette, b.palette, sizeof a.palette) == 0 &&
                   std::memcmp(a.trns, b.trns, sizeof a.trns) == 0;
        default:
            return true;
    }
}

// Past 256 colours a palette is out of reach, so exact counts no longer matter, and gray input is
// judged by its used levels alone. The flags of the scan still depend on seeing the pixels.
bool colourCountsNeeded(const ColourGathering& g) noexcept {
    switch (g.input.colour_type) {
        case 6:
        case 2:
        case 4:
            return g.part.scan.distinctCount <= 256;
        case 3:
            return true;
        default:
            return false;
    }
}

void gatherColours(ColourGathering& g, const std::uint8_t* pixels, std::uint64_t count) noexcept {
    scanPixels(g.part, g.input, pixels, count);
}

namespace {

// The snapshot lets a later subtraction isolate what a single frame added to the running totals.
void saveCounts(ColourGathering& g) noexcept {
    for (int i = 0; i < 256; ++i) g.before[i] = g.part.scan.colourStats[i].count;
}

// The table entry of a pixel's colour, or -1.
int entryOf(ColourGathering& g, const std::uint8_t* p) noexcept {
    const ColourInput& in = g.input;
    switch (in.colour_type) {
        case 6:
            return g.part.index.find(pack(p[0], p[1], p[2], p[3]));
        case 2:
            return g.part.index.find(pack(p[0], p[1], p[2], collectedAlpha(in, p[0], p[1], p[2])));
        case 4:
            return g.part.index.find(pack(p[0], p[0], p[0], p[1]));
        case 3:
            return p[0];
        default:
            return -1;
    }
}

}  // namespace

void gatherWholeFrame(ColourGathering& g, const std::uint8_t* pixels, std::uint64_t count) noexcept {
    saveCounts(g);
    scanPixels(g.part, g.input, pixels, count);
    // shown holds how many pixels of the current frame have each table entry; it is the starting
    // point for frames that are described by their changes.
    for (int i = 0; i < 256; ++i) g.shown[i] = g.part.scan.colourStats[i].count - g.before[i];
}

// Takes the old pixels of a region that is about to change out of shown. It must be given the
// pixels as the previous frame had them, and must run before endChangedFrame adds shown to the
// totals.
void forgetColours(ColourGathering& g, const std::uint8_t* pixels, std::uint64_t count) noexcept {
    const std::uint32_t bytes_per_pixel = nativeBytesPerPixel(g.input.colour_type);
    for (std::uint64_t i = 0; i < count; ++i, pixels += bytes_per_pixel) {
        const int entry = entryOf(g, pixels);
        if (entry >= 0) --g.shown[entry];
    }
}

// Has to come before gatherColours is called with the new pixels, or endChangedFrame would not see
// them as changes.
void beginChangedFrame(ColourGathering& g) noexcept {
    saveCounts(g);
}

void endChangedFrame(ColourGathering& g) noexcept {
    // What changed was counted by gatherColours; the rest shows as before.
    for (int i = 0; i < 256; ++i) {
        std::uint64_t& count = g.part.scan.colourStats[i].count;
        const std::uint64_t changed = count - g.before[i];
        // The total gains the unchanged pixels before shown takes in the changed ones; in the
        // other order those would be counted twice. Say a frame has 60 pixels of A and 40 of B,
        // and 10 turn from A to B: shown for A falls to 50, and B's total gains 10 and then 40.
        // Both colours gain 50, together the 100 pixels of the frame, and shown ends at 50 and 50.
        count += g.shown[i];
        g.shown[i] += changed;
    }
}

ColourPlan finishColourGathering(ColourGathering& g, ColourTypeSet allowed, bool keep_key_entry) noexcept {
    // Planning can sort the table and change its entries, so the index, before and shown no longer
    // fit it afterwards. Gathering more pixels needs a new beginColourGathering.
    return planColourReduction(g.part.scan, g.input, allowed, keep_key_entry);
}

}  // namespace kinetrim
