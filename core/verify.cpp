#include "core/verify.h"

#include <cstring>
#include <vector>

namespace kinetrim {

namespace {

// The frames an animation displays, as slot indices, in order.
struct Displayed {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

Displayed displayedSlots(const Animation& a) {
    if (a.num_frames == 0) return {0, 0};
    return {1, a.num_frames};
}

// One displayed pixel in RGBA, transparent pixels folded to zero.
void pixelAt(const Animation& a, std::uint32_t slot, std::uint64_t pixel, std::uint8_t out[4]) {
    const std::uint64_t pixels = std::uint64_t{a.width} * a.height;
    if (a.colour_type == 4) {
        const std::uint8_t* p = a.native_canvases.data() + (slot * pixels + pixel) * 2;
        out[0] = out[1] = out[2] = p[0];
        out[3] = p[1];
    } else {
        std::memcpy(out, a.rgba_canvases.data() + (slot * pixels + pixel) * 4, 4);
    }
    if (out[3] == 0) out[0] = out[1] = out[2] = 0;
}

bool sameFrame(const Animation& a, std::uint32_t sa, const Animation& b, std::uint32_t sb) {
    const std::uint64_t pixels = std::uint64_t{a.width} * a.height;
    std::uint8_t pa[4], pb[4];
    for (std::uint64_t i = 0; i < pixels; ++i) {
        pixelAt(a, sa, i, pa);
        pixelAt(b, sb, i, pb);
        if (std::memcmp(pa, pb, 4) != 0) return false;
    }
    return true;
}

double seconds(const FrameDelay& d) {
    return static_cast<double>(d.delay_num) / (d.delay_den == 0 ? 100.0 : d.delay_den);
}

struct Run {
    std::uint32_t slot;
    double duration;
};

// Merges runs of identical consecutive frames, summing their durations.
std::vector<Run> displayedRuns(const Animation& a) {
    std::vector<Run> runs;
    const Displayed d = displayedSlots(a);
    for (std::uint32_t s = d.first; s <= d.last; ++s) {
        const double duration = a.num_frames == 0 ? 0.0 : seconds(a.delays[s]);
        if (!runs.empty() && sameFrame(a, runs.back().slot, a, s))
            runs.back().duration += duration;
        else
            runs.push_back({s, duration});
        if (s == d.last) break;
    }
    return runs;
}

bool hasPixels(const Animation& a) {
    return a.colour_type == 4 ? !a.native_canvases.empty() : !a.rgba_canvases.empty();
}

}  // namespace

bool sameDisplayedAnimation(const Animation& a, const Animation& b, std::string* why) noexcept {
    auto differ = [&](const std::string& reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    try {
        if (a.width != b.width || a.height != b.height) return differ("canvas sizes differ");
        if (!hasPixels(a) || !hasPixels(b)) return differ("no frames");
        const std::vector<Run> ra = displayedRuns(a);
        const std::vector<Run> rb = displayedRuns(b);
        if (ra.size() != rb.size())
            return differ("displayed frame counts differ: " + std::to_string(ra.size()) + " and " +
                          std::to_string(rb.size()));
        // A single displayed image is shown for good, whatever its delay and
        // play count say.
        const bool animated = ra.size() > 1;
        if (animated && a.num_plays != b.num_plays) return differ("play counts differ");
        for (std::size_t i = 0; i < ra.size(); ++i) {
            if (!sameFrame(a, ra[i].slot, b, rb[i].slot))
                return differ("frame " + std::to_string(i + 1) + " differs");
            const double gap = ra[i].duration - rb[i].duration;
            if (animated && (gap > 1e-4 || gap < -1e-4))
                return differ("delay of frame " + std::to_string(i + 1) + " differs");
        }
        return true;
    } catch (...) {
        return differ("out of memory");
    }
}

}  // namespace kinetrim
