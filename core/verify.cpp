/*
 * Decides whether two animations look alike by reducing each to runs of equal frames and comparing
 * the runs pairwise. A view picks the canvas block to read, and every pixel passes through one
 * conversion to RGBA, so animations loaded in different forms can be compared. Canvas sizes and
 * the presence of pixels are checked first, because the later loops index both animations with one
 * size.
 */
#include "core/verify.h"

#include <cstring>
#include <vector>

#include "reader/compose.h"

namespace kinetrim {

namespace {

// The frames an animation displays, as slot indices, in order.
struct Displayed {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// Slot 0 is shown only when there are no frames; otherwise the frames occupy slots 1 to
// num_frames, and delays use the same index.
Displayed displayedSlots(const Animation& a) {
    if (a.num_frames == 0) return {0, 0};
    return {1, a.num_frames};
}

// Where an animation's displayed pixels are read: the RGBA block, the
// gray+alpha block, or (after a load that kept only the exact native block
// of gray, RGB or palette input) the native block through its colours.
struct Pixels {
    const Animation* a = nullptr;
    bool from_native = false;
    NativeToRgba colours;
};

Pixels pixelsOf(const Animation& a) {
    Pixels p;
    p.a = &a;
    // Types 4 and 6 need no colour table: pixelAt reads gray+alpha directly and type 6 from the
    // RGBA block.
    if (a.colour_type != 4 && a.colour_type != 6 && a.rgba_canvases.empty() && !a.native_canvases.empty()) {
        p.from_native = true;
        ColourState colour;
        colour.palette = a.palette;
        colour.palette_count = a.palette_count;
        colour.trns = a.trns;
        colour.trns_length = a.trns_length;
        nativeToRgbaTable(a.colour_type, colour, p.colours);
    }
    return p;
}

// One displayed pixel in RGBA, transparent pixels folded to zero.
void pixelAt(const Pixels& px, std::uint32_t slot, std::uint64_t pixel, std::uint8_t out[4]) {
    const Animation& a = *px.a;
    const std::uint64_t pixels = std::uint64_t{a.width} * a.height;
    const std::uint64_t at = slot * pixels + pixel;
    if (a.colour_type == 4) {
        const std::uint8_t* p = a.native_canvases.data() + at * 2;
        out[0] = out[1] = out[2] = p[0];
        out[3] = p[1];
    } else if (px.from_native && a.colour_type == 2) {
        const std::uint8_t* p = a.native_canvases.data() + at * 3;
        const NativeToRgba& c = px.colours;
        std::memcpy(out, p, 3);
        // A pixel is transparent only if all three samples match the key.
        out[3] = c.keyed && p[0] == c.key[0] && p[1] == c.key[1] && p[2] == c.key[2] ? 0 : 255;
    } else if (px.from_native) {
        std::memcpy(out, px.colours.table[a.native_canvases[at]], 4);
    } else {
        std::memcpy(out, a.rgba_canvases.data() + at * 4, 4);
    }
    if (out[3] == 0) out[0] = out[1] = out[2] = 0;
}

bool sameFrame(const Pixels& a, std::uint32_t sa, const Pixels& b, std::uint32_t sb) {
    const std::uint64_t pixels = std::uint64_t{a.a->width} * a.a->height;
    std::uint8_t pa[4], pb[4];
    for (std::uint64_t i = 0; i < pixels; ++i) {
        pixelAt(a, sa, i, pa);
        pixelAt(b, sb, i, pb);
        if (std::memcmp(pa, pb, 4) != 0) return false;
    }
    return true;
}

double seconds(const FrameDelay& d) {
    // A delay of 5/0 thus lasts 0.05 seconds.
    return static_cast<double>(d.delay_num) / (d.delay_den == 0 ? 100.0 : d.delay_den);
}

struct Run {
    std::uint32_t slot;
    double duration;
};

// Merges runs of identical consecutive frames, summing their durations.
std::vector<Run> displayedRuns(const Pixels& px) {
    const Animation& a = *px.a;
    std::vector<Run> runs;
    const Displayed d = displayedSlots(a);
    for (std::uint32_t s = d.first; s <= d.last; ++s) {
        const double duration = a.num_frames == 0 ? 0.0 : seconds(a.delays[s]);
        // Comparing with the run's first slot suffices, since every frame already merged equals
        // it. Frames A, A, B of 0.1 s each become A for 0.2 s and B for 0.1 s.
        if (!runs.empty() && sameFrame(px, runs.back().slot, px, s))
            runs.back().duration += duration;
        else
            runs.push_back({s, duration});
        // Leaving before the increment keeps s from wrapping to 0 when last is the largest 32-bit
        // value.
        if (s == d.last) break;
    }
    return runs;
}

bool hasPixels(const Pixels& px) {
    const Animation& a = *px.a;
    // Must choose the same block as pixelAt, which indexes it without a check.
    return a.colour_type == 4 || px.from_native ? !a.native_canvases.empty() : !a.rgba_canvases.empty();
}

}  // namespace

bool sameDisplayedAnimation(const Animation& a, const Animation& b, std::string* why) noexcept {
    auto differ = [&](const std::string& reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    try {
        if (a.width != b.width || a.height != b.height) return differ("canvas sizes differ");
        const Pixels pa = pixelsOf(a), pb = pixelsOf(b);
        if (!hasPixels(pa) || !hasPixels(pb)) return differ("no frames");
        const std::vector<Run> ra = displayedRuns(pa);
        const std::vector<Run> rb = displayedRuns(pb);
        if (ra.size() != rb.size())
            return differ("displayed frame counts differ: " + std::to_string(ra.size()) + " and " +
                          std::to_string(rb.size()));
        // A single displayed image is shown for good, whatever its delay and
        // play count say.
        const bool animated = ra.size() > 1;
        if (animated && a.num_plays != b.num_plays) return differ("play counts differ");
        for (std::size_t i = 0; i < ra.size(); ++i) {
            if (!sameFrame(pa, ra[i].slot, pb, rb[i].slot))
                return differ("frame " + std::to_string(i + 1) + " differs");
            // Summed doubles carry rounding error, so durations count as equal within 0.0001 s:
            // 0.03 + 0.03 matches 0.06, but 0.06 against 0.07 differs.
            const double gap = ra[i].duration - rb[i].duration;
            if (animated && (gap > 1e-4 || gap < -1e-4))
                return differ("delay of frame " + std::to_string(i + 1) + " differs");
        }
        return true;
    } catch (...) {
        // Building the run lists can throw, and the function is noexcept, so the exception ends
        // here as a difference.
        return differ("out of memory");
    }
}

}  // namespace kinetrim
