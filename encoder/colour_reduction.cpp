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

struct ColourIndex {
    static constexpr std::size_t kSlots = 1024;  // at most 256 keys: probes stay short
    std::uint32_t keys[kSlots];
    std::int16_t values[kSlots];
    std::uint32_t last_key = 0;
    int last_value = -1;

    ColourIndex() noexcept { std::fill(std::begin(values), std::end(values), std::int16_t{-1}); }

    static std::size_t home(std::uint32_t key) noexcept { return (key * 2654435761u) >> 22; }

    int find(std::uint32_t key) noexcept {
        if (last_value >= 0 && key == last_key) return last_value;
        for (std::size_t i = home(key);; i = (i + 1) % kSlots) {
            if (values[i] < 0) return -1;
            if (keys[i] == key) {
                last_key = key;
                last_value = values[i];
                return values[i];
            }
        }
    }

    // Keeps the first value given for a key.
    void insert(std::uint32_t key, int value) noexcept {
        for (std::size_t i = home(key);; i = (i + 1) % kSlots) {
            if (values[i] < 0) {
                keys[i] = key;
                values[i] = static_cast<std::int16_t>(value);
                return;
            }
            if (keys[i] == key) return;
        }
    }
};

void collect(ColourScan& scan, ColourIndex& index, std::uint8_t r, std::uint8_t g, std::uint8_t b,
             std::uint8_t a) noexcept {
    if (scan.distinctCount > 256) return;
    const std::uint32_t key = pack(r, g, b, a);
    const int found = index.find(key);
    if (found >= 0) {
        ++scan.colourStats[found].count;
        return;
    }
    if (scan.distinctCount < 256) {
        ColourStat& entry = scan.colourStats[scan.distinctCount];
        entry.count = 1;
        entry.red = r;
        entry.green = g;
        entry.blue = b;
        entry.alpha = a;
        index.insert(key, static_cast<int>(scan.distinctCount));
        if (a == 0) scan.transparentSeen = true;
    }
    ++scan.distinctCount;
}

constexpr std::size_t latticeCell(std::uint32_t r, std::uint32_t g, std::uint32_t b) noexcept {
    return (r >> 4) * 256 + (g >> 4) * 16 + (b >> 4);
}

// Visits every pixel of slots first .. end-1; fn reads the whole input pixel
// before it writes the output pixel, which may start at the same byte.
template <class Fn>
void forEachPixel(std::uint8_t* canvases, std::size_t frame_size, std::uint64_t pixels, std::uint64_t first,
                  std::uint64_t end, std::size_t in_bpp, std::size_t out_bpp, Fn&& fn) {
    for (std::uint64_t slot = first; slot < end; ++slot) {
        std::uint8_t* const base = canvases + slot * frame_size;
        const std::uint8_t* in = base;
        std::uint8_t* out = base;
        for (std::uint64_t i = 0; i < pixels; ++i, in += in_bpp, out += out_bpp) fn(in, out);
    }
}

void copyTrns(ColourReduction& out, const std::uint8_t trns[256], std::uint32_t trns_length) noexcept {
    std::memcpy(out.trns, trns, trns_length);
    out.trns_length = trns_length;
}

void setTableTrnsLength(ColourReduction& out, std::uint32_t entries) noexcept {
    out.trns_length = 0;
    for (std::uint32_t i = 0; i < entries; ++i)
        if (out.trns[i] != 255) out.trns_length = i + 1;
}

// Sorts the collected colours (plus a transparent entry when there is room
// and none was seen) into the output palette and returns the map from a
// collected colour to the first sorted entry that matches it.
void buildPalette(ColourScan& scan, ColourReduction& out, ColourIndex& remap) noexcept {
    if (!scan.transparentSeen && scan.distinctCount < 256) {
        scan.colourStats[scan.distinctCount].alpha = 0;
        ++scan.distinctCount;
    }
    const std::uint32_t n = scan.distinctCount;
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
            for (std::uint32_t i = 0; i < out.trns_length; ++i) {
                if (out.trns[i] == 0) {
                    out.key.present = true;
                    out.key.value = i;
                    break;
                }
            }
            break;
        default:
            out.key.present = true;
            out.key.value = 0;
            break;
    }
}

// One chunk's share of a scan.
struct ScanPart {
    ColourScan scan;
    ColourIndex index;
};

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
        for (std::size_t i = 0; i < 256; ++i) into.colourStats[i].count += part.colourStats[i].count;
        into.transparentSeen = into.transparentSeen || part.transparentSeen;
        return;
    }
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
    if (part.distinctCount > 256) into.distinctCount = 257;
}

// The written slots, visited in chunks of whole slots that run at once when
// there is a pool.
struct Frames {
    std::uint8_t* canvases;
    std::size_t frame_size;
    std::uint64_t pixels;
    std::uint32_t first_slot;
    std::uint32_t num_frames;
    ThreadPool* pool;

    std::uint32_t chunkCount() const noexcept {
        const std::uint64_t slots = std::uint64_t{num_frames} - first_slot + 1;
        const std::uint64_t workers = pool != nullptr ? pool->workerCount() : 0;
        return workers == 0 ? 1 : static_cast<std::uint32_t>(std::min(slots, 4 * workers));
    }

    template <class Fn>
    void eachIn(std::uint32_t chunk, std::uint32_t chunks, std::size_t in_bpp, std::size_t out_bpp, Fn& fn) const {
        const std::uint64_t slots = std::uint64_t{num_frames} - first_slot + 1;
        forEachPixel(canvases, frame_size, pixels, first_slot + slots * chunk / chunks,
                     first_slot + slots * (chunk + 1) / chunks, in_bpp, out_bpp, fn);
    }

    // Rewrites every pixel in place; each chunk works with its own copy of fn.
    template <class Fn>
    void each(std::size_t in_bpp, std::size_t out_bpp, const Fn& fn) const {
        const std::uint32_t chunks = chunkCount();
        parallelFor(pool, chunks, [&](std::uint32_t c) {
            Fn local = fn;
            eachIn(c, chunks, in_bpp, out_bpp, local);
        });
    }

    // Scans every pixel: fn(part, pixel) records into the part of its chunk,
    // and the parts are merged into `into` in slot order.
    template <class Fn>
    void scan(ColourScan& into, Merge how, std::size_t in_bpp, const Fn& fn) const {
        std::uint32_t chunks = chunkCount();
        std::unique_ptr<ScanPart[]> parts(chunks > 1 ? new (std::nothrow) ScanPart[chunks] : nullptr);
        if (parts == nullptr) chunks = 1;
        ScanPart single;
        auto part = [&](std::uint32_t c) -> ScanPart& { return chunks == 1 ? single : parts[c]; };
        parallelFor(pool, chunks, [&](std::uint32_t c) {
            ScanPart& mine = part(c);
            auto visit = [&](const std::uint8_t* p, std::uint8_t*) { fn(mine, p); };
            eachIn(c, chunks, in_bpp, in_bpp, visit);
        });
        ColourIndex index;
        for (std::uint32_t c = 0; c < chunks; ++c) mergeScan(into, index, part(c).scan, how);
    }
};

void reduceRgba(const Frames& frames, ColourScan& scan, ColourReduction& out, ColourTypeSet allowed) noexcept {
    frames.scan(scan, Merge::Colours, 4, [](ScanPart& part, const std::uint8_t* p) {
        ColourScan& scan = part.scan;
        const std::uint8_t r = p[0], g = p[1], b = p[2], a = p[3];
        scan.alphaAnd &= a;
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
    });

    if (scan.distinctCount <= 256 && scan.allGray && scan.binaryAlpha && allowsColourType(allowed, 0)) {
        out.colour_type = 0;
        const std::uint8_t v = findUnusedGray(scan, out) ? out.trns[1] : 0;
        frames.each(4, 1, [&](const std::uint8_t* p, std::uint8_t* q) { *q = p[3] != 0 ? p[1] : v; });
    } else if (scan.distinctCount <= 256 && allowsColourType(allowed, 3)) {
        ColourIndex remap;
        buildPalette(scan, out, remap);
        frames.each(4, 1, [remap](const std::uint8_t* p, std::uint8_t* q) mutable {
            *q = remapped(remap, p[0], p[1], p[2], p[3]);
        });
    } else if (scan.allGray && allowsColourType(allowed, 4)) {
        out.colour_type = 4;
        frames.each(4, 2, [&](const std::uint8_t* p, std::uint8_t* q) {
            const std::uint8_t b = p[2], a = p[3];
            q[0] = b;
            q[1] = a;
        });
    } else if (scan.binaryAlpha && allowsColourType(allowed, 2)) {
        const bool keyed = findUnusedLatticeColour(scan, out);
        if (scan.alphaAnd == 255 || keyed) {
            out.colour_type = 2;
            const std::uint8_t kr = out.trns[1], kg = out.trns[3], kb = out.trns[5];
            frames.each(4, 3, [&](const std::uint8_t* p, std::uint8_t* q) {
                const std::uint8_t r = p[0], g = p[1], b = p[2], a = p[3];
                if (a == 0) {
                    q[0] = kr, q[1] = kg, q[2] = kb;
                } else {
                    q[0] = r, q[1] = g, q[2] = b;
                }
            });
        } else {
            out.colour_type = 6;
        }
    } else {
        out.colour_type = 6;
    }
}

void reduceRgb(const Frames& frames, ColourScan& scan, ColourReduction& out, const std::uint8_t trns[256],
               std::uint32_t trns_length, ColourTypeSet allowed) noexcept {
    const bool keyed_input = trns_length != 0;
    const std::uint8_t kr = trns[1], kg = trns[3], kb = trns[5];
    auto collectedAlpha = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) -> std::uint8_t {
        return keyed_input && r == kr && g == kg && b == kb ? 0 : 255;
    };
    frames.scan(scan, Merge::Colours, 3, [&](ScanPart& part, const std::uint8_t* p) {
        ColourScan& scan = part.scan;
        const std::uint8_t r = p[0], g = p[1], b = p[2];
        if (!keyed_input && ((r | g | b) & 0x0F) == 0) scan.latticeUsed[latticeCell(r, g, b)] = true;
        if (r == g && g == b)
            scan.grayUsed[r] = true;
        else
            scan.allGray = false;
        collect(scan, part.index, r, g, b, collectedAlpha(r, g, b));
    });

    if (scan.allGray && allowsColourType(allowed, 0)) {
        const bool found = findUnusedGray(scan, out);
        if (!keyed_input) {
            out.colour_type = 0;
            frames.each(3, 1, [&](const std::uint8_t* p, std::uint8_t* q) { *q = p[0]; });
        } else if (found) {
            out.colour_type = 0;
            const std::uint8_t v = out.trns[1];
            frames.each(3, 1, [&](const std::uint8_t* p, std::uint8_t* q) {
                const std::uint8_t r = p[0], g = p[1], b = p[2];
                *q = r == kr && g == kg && b == kb ? v : r;
            });
        } else {
            out.colour_type = 2;
            copyTrns(out, trns, trns_length);
        }
    } else if (scan.distinctCount <= 256 && allowsColourType(allowed, 3)) {
        ColourIndex remap;
        buildPalette(scan, out, remap);
        frames.each(3, 1, [remap, collectedAlpha](const std::uint8_t* p, std::uint8_t* q) mutable {
            const std::uint8_t r = p[0], g = p[1], b = p[2];
            *q = remapped(remap, r, g, b, collectedAlpha(r, g, b));
        });
    } else {
        out.colour_type = 2;
        if (keyed_input)
            copyTrns(out, trns, trns_length);
        else
            findUnusedLatticeColour(scan, out);
    }
}

void reduceGrayAlpha(const Frames& frames, ColourScan& scan, ColourReduction& out, ColourTypeSet allowed) noexcept {
    frames.scan(scan, Merge::Colours, 2, [](ScanPart& part, const std::uint8_t* p) {
        ColourScan& scan = part.scan;
        const std::uint8_t g = p[0], a = p[1];
        if (a != 0) {
            if (a != 255)
                scan.binaryAlpha = false;
            else
                scan.grayUsed[g] = true;
        }
        collect(scan, part.index, g, g, g, a);
    });

    if (scan.distinctCount <= 256 && scan.binaryAlpha && allowsColourType(allowed, 0)) {
        out.colour_type = 0;
        const std::uint8_t v = findUnusedGray(scan, out) ? out.trns[1] : 0;
        frames.each(2, 1, [&](const std::uint8_t* p, std::uint8_t* q) { *q = p[1] != 0 ? p[0] : v; });
    } else if (scan.distinctCount <= 256 && allowsColourType(allowed, 3)) {
        ColourIndex remap;
        buildPalette(scan, out, remap);
        frames.each(2, 1, [remap](const std::uint8_t* p, std::uint8_t* q) mutable {
            const std::uint8_t g = p[0], a = p[1];
            *q = remapped(remap, g, g, g, a);
        });
    } else {
        out.colour_type = 4;
    }
}

void reducePalette(const Frames& frames, ColourScan& scan, ColourReduction& out, const std::uint8_t palette[256][3],
                   std::uint32_t palette_count, const std::uint8_t trns[256], ColourTypeSet allowed) noexcept {
    ColourStat* const stats = scan.colourStats;
    for (std::uint32_t i = 0; i < palette_count; ++i) {
        stats[i].red = palette[i][0];
        stats[i].green = palette[i][1];
        stats[i].blue = palette[i][2];
        stats[i].alpha = trns[i];
    }
    frames.scan(scan, Merge::Counts, 1,
                [](ScanPart& part, const std::uint8_t* p) { ++part.scan.colourStats[*p].count; });
    // An index beyond the PLTE entries is shown with whatever the palette
    // storage holds there; the scan and the remapping must both see that
    // colour, or the gray decision and the pixels would disagree.
    for (std::uint32_t i = palette_count; i < 256; ++i) {
        if (stats[i].count == 0) continue;
        stats[i].red = palette[i][0];
        stats[i].green = palette[i][1];
        stats[i].blue = palette[i][2];
        stats[i].alpha = trns[i];
    }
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

    if (scan.allGray && scan.binaryAlpha && allowsColourType(allowed, 0)) {
        out.colour_type = 0;
        const bool found = findUnusedGray(scan, out);
        if (!scan.transparentSeen) {
            frames.each(1, 1, [&](const std::uint8_t* p, std::uint8_t* q) { *q = palette[*p][0]; });
        } else {
            const std::uint8_t v = found ? out.trns[1] : 0;
            std::uint8_t alpha[256];
            for (int i = 0; i < 256; ++i) alpha[i] = stats[i].alpha;
            frames.each(1, 1, [&](const std::uint8_t* p, std::uint8_t* q) {
                const std::uint8_t index = *p;
                *q = alpha[index] == 0 ? v : palette[index][0];
            });
        }
        return;
    }

    // Palette re-sort: unused entries fall behind the used ones, and the first
    // unused entry becomes the transparent one when no used entry is.
    bool transparent_given = scan.transparentSeen;
    for (std::uint32_t i = 0; i < 256; ++i) {
        if (stats[i].count != 0) continue;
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
        if (stats[i].count != 0) out.palette_count = i + 1;
    }
    setTableTrnsLength(out, 256);

    std::uint8_t target[256] = {};
    for (std::uint32_t p = 0; p < 256; ++p) {
        for (std::uint32_t k = 0; k < out.palette_count; ++k) {
            if (out.palette[k][0] == palette[p][0] && out.palette[k][1] == palette[p][1] &&
                out.palette[k][2] == palette[p][2] && out.trns[k] == trns[p]) {
                target[p] = static_cast<std::uint8_t>(k);
                break;
            }
        }
    }
    frames.each(1, 1, [&](const std::uint8_t* p, std::uint8_t* q) { *q = target[*p]; });
}

}  // namespace

ColourReduction::ColourReduction() noexcept {
    std::fill(std::begin(trns), std::end(trns), std::uint8_t{255});
}

ColourScan::ColourScan() noexcept {
    for (int i = 0; i < 256; ++i) {
        colourStats[i].red = colourStats[i].green = colourStats[i].blue = static_cast<std::uint8_t>(i);
    }
}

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

ColourReduction reduceColourType(std::uint8_t* canvases, std::size_t frame_size, std::uint64_t pixels_per_frame,
                                 std::uint32_t first_slot, std::uint32_t num_frames, std::uint8_t colour_type,
                                 const std::uint8_t palette[256][3], std::uint32_t palette_count,
                                 const std::uint8_t trns[256], std::uint32_t trns_length, ThreadPool* pool,
                                 ColourTypeSet allowed) noexcept {
    ColourReduction out;
    ColourScan scan;
    const Frames frames{canvases, frame_size, pixels_per_frame, first_slot, num_frames, pool};
    if (palette_count > 256) palette_count = 256;
    if (trns_length > 256) trns_length = 256;
    // A key sample above 255 cannot match an 8-bit pixel.
    if (colour_type == 0 && (trns_length != 2 || trns[0] != 0)) trns_length = 0;
    if (colour_type == 2 && (trns_length != 6 || trns[0] != 0 || trns[2] != 0 || trns[4] != 0)) trns_length = 0;

    switch (colour_type) {
        case 6:
            reduceRgba(frames, scan, out, allowed);
            break;
        case 2:
            reduceRgb(frames, scan, out, trns, trns_length, allowed);
            break;
        case 4:
            reduceGrayAlpha(frames, scan, out, allowed);
            break;
        case 3:
            reducePalette(frames, scan, out, palette, palette_count, trns, allowed);
            break;
        case 0:
            out.colour_type = 0;
            if (trns_length != 0) {
                copyTrns(out, trns, trns_length);
            } else {
                frames.scan(scan, Merge::Counts, 1,
                            [](ScanPart& part, const std::uint8_t* p) { part.scan.grayUsed[*p] = true; });
                findUnusedGray(scan, out);
            }
            break;
        default:
            out.colour_type = colour_type;
            break;
    }
    out.bytes_per_pixel = nativeBytesPerPixel(out.colour_type);
    finishKey(out);
    return out;
}

}  // namespace kinetrim
