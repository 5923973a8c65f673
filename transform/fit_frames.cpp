// The frames step: merging, dropping and, under a minimum, splitting frames.
#include <cstring>
#include <numeric>
#include <vector>

#include "core/canvas_layout.h"
#include "core/frame_delay.h"
#include "transform/fit.h"

namespace kinetrim {

namespace {

// How the count came down (or up), for the change's text.
struct FrameCounts {
    // The first three count frames taken away, the last one frames added. planFrames goes either
    // down or up in one call, so split is not set together with the others.
    std::uint32_t identical = 0, near = 0, dropped = 0, split = 0;
};

// Reasons with a count of zero are left out, and with them the brackets if none remains: "10 -> 6
// frames (2 identical merged, 2 dropped)".
std::string framesText(std::uint32_t before, std::uint32_t after, const FrameCounts& c) {
    std::string text = std::to_string(before) + " -> " + std::to_string(after) + " frames";
    std::vector<std::string> parts;
    if (c.identical > 0) parts.push_back(std::to_string(c.identical) + " identical merged");
    if (c.near > 0) parts.push_back(std::to_string(c.near) + " nearly identical merged");
    if (c.dropped > 0) parts.push_back(std::to_string(c.dropped) + " dropped");
    if (c.split > 0) parts.push_back(std::to_string(c.split) + " shown twice as long halves");
    if (!parts.empty()) {
        text += " (";
        for (std::size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? ", " : "") + parts[i];
        text += ")";
    }
    return text;
}

// The frames held at once: a pass compares them in the block.
class BlockMerger final : public FrameMerger {
public:
    // Keeps the pointer and a reference to the layout, not copies, so both must outlive the
    // merger.
    BlockMerger(const std::uint8_t* block, const CanvasLayout& layout) : block_(block), layout_(layout) {}
    // Compares each frame with the last one kept, not with its direct neighbour, so a slow drift
    // can't merge step by step into one frame. With a threshold of 2 and a channel going 10, 12,
    // 14, the 12 merges into the 10, but the 14 differs from it by 4 and is kept.
    int mergePass(MergeScan& scan, const std::vector<std::uint32_t>& keep,
                  const std::vector<FrameDelay>& delays) override {
        const std::size_t pixels = std::size_t{layout_.width} * layout_.height;
        for (std::size_t i = 0; i < keep.size(); ++i) {
            // The pixels are compared only when a merge is still possible. In the other cases
            // scanFrame keeps the frame whatever the change is, so 255 merely fills the argument.
            const std::uint8_t change = i > 0 && mergeMay(scan) ? largestChange(layout_.slot(block_, scan.keep.back()),
                                                                                layout_.slot(block_, keep[i]), pixels)
                                                                : 255;
            scanFrame(scan, keep[i], delays[i], change);
        }
        return 0;
    }

private:
    const std::uint8_t* block_;
    const CanvasLayout& layout_;
};

}  // namespace

// Turns a still picture, held in slot 0 with num_frames 0, into an animation of one frame in slot
// 1. Both arrays are allocated before the animation is touched, so a return of 1 leaves it
// unchanged.
int animateStill(Animation& animation, std::uint64_t millis) noexcept {
    CanvasLayout one, two;
    if (animation.num_frames != 0 || millis == 0 || millis > 65535 ||
        makeCanvasLayout(animation.width, animation.height, 4, 1, one) != 0 ||
        makeCanvasLayout(animation.width, animation.height, 4, 2, two) != 0 ||
        animation.rgba_canvases.count < one.block_size)
        return 1;
    ByteBlock block;
    Array<FrameDelay> delays;
    if (allocateArray(block, two.block_size) != 0 || allocateArray(delays, 2) != 0) return 1;
    // Slot 0 stays blank (zeroed): the frame is the default image.
    std::memcpy(two.slot(block.data(), 1), one.slot(animation.rgba_canvases.data(), 0), one.frame_size);
    delays[0] = FrameDelay{};
    // Reduces the fraction to its lowest terms: 1500 ms has a common divisor of 500 with 1000 and
    // becomes 3/2 of a second.
    const std::uint64_t common = std::gcd(millis, std::uint64_t{1000});
    delays[1] = boundedDelay(millis / common, 1000 / common);
    animation.rgba_canvases = std::move(block);
    animation.delays = std::move(delays);
    animation.num_frames = 1;
    animation.first_slot = 1;
    animation.num_plays = 1;
    return 0;
}

// The largest difference in one channel of one pixel: (10, 20, 30, 255) against (12, 20, 25, 255)
// gives 5. Two fully transparent pixels count as equal whatever colour they carry, as neither
// shows; if only one is transparent, its alpha makes the difference.
std::uint8_t largestChange(const std::uint8_t* a, const std::uint8_t* b, std::size_t pixels) noexcept {
    int worst = 0;
    for (std::size_t i = 0; i < pixels; ++i, a += 4, b += 4) {
        if (a[3] == 0 && b[3] == 0) continue;
        for (int c = 0; c < 4; ++c) {
            const int d = a[c] > b[c] ? a[c] - b[c] : b[c] - a[c];
            if (d > worst) worst = d;
        }
        // Nothing can exceed 255, so the remaining pixels can't alter the answer.
        if (worst == 255) break;
    }
    return static_cast<std::uint8_t>(worst);
}

// count starts at the number of frames and falls by one per merge, so at each moment it is the
// length the result would have if nothing more merged.
void beginMergeScan(MergeScan& scan, std::size_t count, std::uint8_t threshold, std::uint32_t floor,
                    std::uint32_t target) {
    scan.keep.clear();
    scan.delays.clear();
    scan.count = count;
    scan.merged = 0;
    scan.threshold = threshold;
    scan.floor = floor;
    scan.target = target;
}

// Merging stops at the higher of the two bounds, whichever that is.
bool mergeMay(const MergeScan& scan) noexcept {
    return scan.count > scan.floor && scan.count > scan.target;
}

// Takes the frames in playing order; change must be measured against the slot in scan.keep.back().
// A merged frame gives its delay to that frame, so the loop keeps its length. Returns false for a
// merged frame and true for a kept one.
bool scanFrame(MergeScan& scan, std::uint32_t slot, const FrameDelay& delay, std::uint8_t change) {
    if (!scan.keep.empty() && mergeMay(scan) && change <= scan.threshold) {
        addDelays(scan.delays.back(), delay);
        ++scan.merged;
        --scan.count;
        return false;
    }
    scan.keep.push_back(slot);
    scan.delays.push_back(delay);
    return true;
}

// Works out which slots to show and for how long, without moving any pixels. plan.source lists
// slot numbers from 1 in playing order, and plan.delays runs parallel to it. When the count is
// already within the rule, change.text stays empty, which fitFrames takes as nothing to do.
int planFrames(std::uint32_t n, const FrameDelay* slot_delays, const FramesRule& rule, FrameMerger& merger,
               FramesPlan& plan, FitChange& change) {
    plan = FramesPlan{};
    const std::uint32_t floor = rule.min_frames;
    FrameCounts counts;
    // These are references into the plan, so each swap and insert below edits the result itself.
    std::vector<std::uint32_t>& keep = plan.source;
    std::vector<FrameDelay>& delays = plan.delays;
    keep.resize(n);
    delays.resize(n);
    // slot_delays is indexed by slot and needs n + 1 entries; the default image's entry at 0 is
    // skipped.
    for (std::uint32_t k = 1; k <= n; ++k) keep[k - 1] = k, delays[k - 1] = slot_delays[k];

    if (rule.max_frames > 0 && n > rule.max_frames) {
        // The minimum wins over a smaller maximum: at most 5 but at least 8 frames gives a target
        // of 8.
        const std::uint32_t target = rule.max_frames < floor ? floor : rule.max_frames;
        // Identical neighbours all merge (down to the minimum), as the
        // encoder would merge them anyway: the count reported is the one
        // written. Each frame is compared with the one shown before it.
        const auto pass = [&](std::uint8_t threshold, std::uint32_t pass_target, std::uint32_t& merged) {
            MergeScan scan;
            beginMergeScan(scan, keep.size(), threshold, floor, pass_target);
            if (merger.mergePass(scan, keep, delays) != 0) return 1;
            // The next pass thus starts from the frames this one kept, with the merged delays
            // already added in.
            keep.swap(scan.keep);
            delays.swap(scan.delays);
            merged = scan.merged;
            return 0;
        };
        if (pass(0, floor, counts.identical) != 0) return 1;
        if (keep.size() > target && rule.near_threshold > 0 && pass(rule.near_threshold, target, counts.near) != 0)
            return 1;
        if (keep.size() > target) {
            // Evenly: the j-th frame kept is the one at j * have / target,
            // so frame 1 stays; each dropped frame's time goes to the kept
            // frame before it.
            const std::size_t have = keep.size();
            std::vector<std::uint32_t> out;
            std::vector<FrameDelay> out_delays;
            std::size_t next = 0;
            for (std::size_t i = 0; i < have; ++i) {
                // With 10 frames and a target of 4, the positions are 0, 2, 5 and 7, and the other
                // 6 are dropped. As have is larger than target, the positions rise by at least 1
                // each time, so none is skipped and exactly target frames stay.
                if (next < target && i == next * have / target) {
                    out.push_back(keep[i]);
                    out_delays.push_back(delays[i]);
                    ++next;
                } else {
                    // out_delays is not empty here: target is at least 1, so the frame at position
                    // 0 was kept.
                    addDelays(out_delays.back(), delays[i]);
                }
            }
            counts.dropped = static_cast<std::uint32_t>(have - out.size());
            keep.swap(out);
            delays.swap(out_delays);
        }
    } else if (floor > 0 && n < floor) {
        // Under the minimum: the longest frame is shown as two frames of half
        // its delay each, until there are enough.
        while (delays.size() < floor) {
            // Delays are compared in seconds because their denominators may differ; on a tie the
            // earliest frame is split. This needs at least one frame. From 40/100 and 10/100 to
            // four frames, the first split gives 20, 20, 10 and the second 10, 10, 20, 10.
            std::size_t longest = 0;
            for (std::size_t i = 1; i < delays.size(); ++i)
                if (delaySeconds(delays[i]) > delaySeconds(delays[longest])) longest = i;
            const FrameDelay d = delays[longest];
            // In APNG a delay denominator of 0 means 100.
            const std::uint64_t num = d.delay_num, den = d.delay_den == 0 ? 100 : d.delay_den;
            FrameDelay half, rest;
            // An even numerator is halved, otherwise the denominator is doubled if it still fits
            // in 16 bits: 10/100 becomes 5/100 twice, 5/100 becomes 5/200 twice. Doubling 40000
            // would not fit, which leads to the last case.
            if (num % 2 == 0) {
                half = rest = boundedDelay(num / 2, den);
            } else if (den * 2 <= 65535) {
                half = rest = boundedDelay(num, den * 2);
            } else {
                // The second half is what the first leaves, so that the two
                // add up to the whole wherever the fields can say it.
                half = boundedDelay(num, den * 2);
                const std::uint64_t a = half.delay_num, b = half.delay_den;
                // The difference num/den - a/b over the common denominator den * b. If the first
                // half was rounded up beyond the whole, the rest is 0 instead of wrapping around
                // below zero.
                rest = boundedDelay(num * b >= a * den ? num * b - a * den : 0, den * b);
            }
            delays[longest] = half;
            delays.insert(delays.begin() + static_cast<std::ptrdiff_t>(longest) + 1, rest);
            // The same slot goes in at the same index as its second delay, so the two lists stay
            // parallel and the two halves play one after the other.
            keep.insert(keep.begin() + static_cast<std::ptrdiff_t>(longest) + 1, keep[longest]);
            ++counts.split;
        }
    } else {
        return 0;
    }
    // A plan can have a text and still change nothing: with 10 frames, a maximum of 5 and a
    // minimum of 10, no merge is allowed and the text reads "10 -> 10 frames".
    plan.changed = keep.size() != n;
    change.step = FitStep::Frames;
    change.text = framesText(n, static_cast<std::uint32_t>(keep.size()), counts);
    return 0;
}

// Checks that the block and the delays cover all slots, lets planFrames decide, then moves pixels
// and delays to match. Slot 0 keeps its content either way. If there is nothing to do it returns 0
// and leaves change untouched.
int fitFrames(Animation& animation, const FramesRule& rule, bool& changed, FitChange& change) {
    changed = false;
    const std::uint32_t n = animation.num_frames;
    CanvasLayout layout;
    if (n == 0 || animation.rgba_canvases.empty() || animation.delays.count < std::uint64_t{n} + 1 ||
        makeCanvasLayout(animation.width, animation.height, 4, std::uint64_t{n} + 1, layout) != 0 ||
        animation.rgba_canvases.count < layout.block_size)
        return 1;
    std::uint8_t* block = animation.rgba_canvases.data();
    BlockMerger merger(block, layout);
    FramesPlan plan;
    FitChange planned;
    if (planFrames(n, animation.delays.data(), rule, merger, plan, planned) != 0) return 1;
    if (planned.text.empty()) return 0;
    const std::vector<std::uint32_t>& source = plan.source;
    if (source.size() <= n) {
        // The kept slots move down into place; each moves to a place at or
        // before its own, so none is overwritten before it is read.
        for (std::size_t j = 0; j < source.size(); ++j) {
            const std::uint32_t to = static_cast<std::uint32_t>(j + 1);
            // A frame already in place is skipped, as memcpy must not be given overlapping ranges.
            // The block keeps its old size afterwards, and num_frames tells how many slots are in
            // use.
            if (source[j] != to) std::memcpy(layout.slot(block, to), layout.slot(block, source[j]), layout.frame_size);
            animation.delays[to] = plan.delays[j];
        }
    } else {
        // When frames are added, slots repeat and move up, so copying in place would overwrite
        // frames not yet read. A second block avoids that, and the old one stays in use until
        // everything has been copied.
        ByteBlock grown;
        Array<FrameDelay> grown_delays;
        CanvasLayout big;
        if (makeCanvasLayout(animation.width, animation.height, 4, std::uint64_t{source.size()} + 1, big) != 0 ||
            allocateArray(grown, big.block_size) != 0 ||
            allocateArray(grown_delays, std::uint64_t{source.size()} + 1) != 0)
            return 1;
        std::memcpy(big.slot(grown.data(), 0), layout.slot(block, 0), layout.frame_size);
        for (std::size_t j = 0; j < source.size(); ++j) {
            std::memcpy(big.slot(grown.data(), j + 1), layout.slot(block, source[j]), layout.frame_size);
            grown_delays[j + 1] = plan.delays[j];
        }
        animation.rgba_canvases = std::move(grown);
        animation.delays = std::move(grown_delays);
    }
    animation.num_frames = static_cast<std::uint32_t>(source.size());
    changed = animation.num_frames != n;
    change = std::move(planned);
    return 0;
}

}  // namespace kinetrim
