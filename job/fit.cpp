/*
 * Changes a loaded animation towards passing a target's rules, and works out tighter bounds for
 * another round when the output is still too large. fitToTarget measures the animation with
 * checkTarget, plans from the failed rules and the bounds, then applies the steps in place.
 * boundsForSize and smallerPicture turn an output's byte count into the FitBounds for the next
 * fit. verifyFittedOutput repeats the load and the fit from the input's bytes, so it must be given
 * the steps and bounds the output was made with.
 */
#include "job/fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "job/verify.h"
#include "reader/reader.h"
#include "transform/fit.h"

namespace kinetrim {

namespace {

bool failedRule(const std::vector<RuleResult>& results, Rule rule) {
    for (const RuleResult& r : results)
        if (r.rule == rule && !r.passed) return true;
    return false;
}

CanvasRule canvasRuleOf(const Target& t) {
    CanvasRule rule;
    rule.max_width = t.max_width;
    rule.max_height = t.max_height;
    rule.min_longer_side = t.min_longer_side;
    for (const CanvasSize& s : t.sizes) rule.sizes.emplace_back(s.width, s.height);
    return rule;
}

// Frames faster than this are more than a display shows.
constexpr double kShownFramesPerSecond = 50;
// The share of the size limit aimed at, for the estimate's error.
constexpr double kAimedShare = 0.9;

}  // namespace

FitBounds boundsForSize(const FileFacts& facts, const Target& target, FitSteps steps, FitBounds bounds,
                        double fewest_per_second) {
    if (facts.bytes <= target.max_bytes) return bounds;
    // The share of the bytes that may remain: 1000 KB against a limit of 500 KB gives 0.45. With
    // 100 frames in 4 s at 15 a second, 45 frames would do but the floor is 60, so max_frames is
    // 60 and 0.45 / 0.6 = 0.75 is left for the canvas.
    double share = kAimedShare * static_cast<double>(target.max_bytes) / static_cast<double>(facts.bytes);
    if ((steps & fitStepBit(FitStep::Frames)) != 0 && facts.animated) {
        const double frames = facts.frames, loop = facts.loop_seconds;
        // At least one frame stays even for a loop of no length, which also keeps the division of
        // `share` below from being by zero.
        const double fewest =
            std::max({std::ceil(loop * fewest_per_second), static_cast<double>(target.min_frames), 1.0});
        double keep = std::min(frames, std::ceil(loop * kShownFramesPerSecond));
        if (keep / frames > share) keep = std::ceil(frames * share);
        keep = std::max(keep, fewest);
        if (keep < frames) {
            bounds.max_frames = static_cast<std::uint32_t>(keep);
            share /= keep / frames;
        }
    }
    // A share of 1 or more means that fewer frames are expected to suffice. With a single exact
    // size there is no other canvas to choose.
    if ((steps & fitStepBit(FitStep::Resize)) != 0 && target.sizes.size() > 1 && share < 1) {
        const double side = std::max(facts.width, facts.height);
        std::uint32_t chosen = 0, smallest = 0;
        for (const CanvasSize& s : target.sizes) {
            const std::uint32_t longer = std::max(s.width, s.height);
            if (longer >= side) continue;
            if (smallest == 0 || longer < smallest) smallest = longer;
            const double scale = longer / side;
            // Bytes are taken to follow the square of the longer side. From 512 with a share of
            // 0.75, both 400 (0.61) and 320 (0.39) pass, and the larger wins.
            if (scale * scale <= share && longer > chosen) chosen = longer;
        }
        if (chosen == 0) chosen = smallest;
        if (chosen != 0) bounds.max_side = chosen;
    }
    return bounds;
}

FitBounds smallerPicture(const FileFacts& facts, const Target& target, FitSteps steps, FitBounds bounds) {
    if ((steps & fitStepBit(FitStep::Resize)) == 0 || facts.bytes <= target.max_bytes) return bounds;
    // Colours are taken to halve what remains.
    const double share = std::min(0.8, 2 * static_cast<double>(target.max_bytes) / static_cast<double>(facts.bytes));
    // The facts give the canvas, which stays the same while the picture on it shrinks, so an
    // earlier bound is the size to start from and repeated calls go on shrinking.
    const std::uint32_t side =
        bounds.max_picture_side != 0 ? bounds.max_picture_side : std::max(facts.width, facts.height);
    // The square root turns a share of the pixels into one of the side: 1000 KB against 200 KB
    // gives 0.4, so a side of 500 becomes 316.
    const auto smaller = static_cast<std::uint32_t>(std::floor(side * std::sqrt(share)));
    if (smaller >= 32) bounds.max_picture_side = smaller;
    return bounds;
}

FileFacts factsOf(const Animation& animation, const Target& target) {
    FileFacts f;
    f.width = animation.width;
    f.height = animation.height;
    f.colour_type = allowsColourType(target.colour_types, 6) ? 6 : 2;
    f.animated = animation.num_frames > 0;
    f.frames = animation.num_frames > 0 ? animation.num_frames : 1;
    f.num_plays = animation.num_plays;
    f.loop_seconds = loopSeconds(animation);
    return f;
}

int fitToTarget(Animation& a, EncoderInput& input, const Target& t, FitSteps steps, std::vector<FitChange>& changes,
                Failure& failure, const FitBounds& bounds, CanvasPlan* canvas_later) {
    if (canvas_later != nullptr) *canvas_later = CanvasPlan{};
    auto allowed = [&](FitStep step) { return (steps & fitStepBit(step)) != 0; };
    auto outOfMemory = [&]() {
        setFailure(failure, Blame::OutOfMemory, "not enough memory for fitting the frames");
        return 1;
    };
    const double fewest_seconds = std::max(t.min_loop_seconds, 1.0);
    double longest = t.max_loop_seconds;
    if (t.max_total_seconds > 0) {
        // The total for all loops limits one loop through the fewest plays: 10 s over at least 3
        // loops allows 3.33 s, tighter than a max_loop_seconds of 4. A `longest` of 0 is no limit.
        const double cap = t.max_total_seconds / std::max<std::uint32_t>(t.min_loops, 1);
        longest = longest > 0 ? std::min(longest, cap) : cap;
    }

    // A still image where the target wants an animation: one frame showing
    // it, which the steps below then fit like any other.
    bool animated_still = false;
    if (a.num_frames == 0 && allowed(FitStep::Frames)) {
        const std::vector<RuleResult> still = checkTarget(factsOf(a, t), t, {});
        if (failedRule(still, Rule::Frames) || failedRule(still, Rule::Duration)) {
            if (canvas_later != nullptr) return 2;
            if (input.colour_type != 6 && widenToRgba(a, input) != 0) return outOfMemory();
            if (animateStill(a, fittedLoopMillis(fewest_seconds, t.min_loop_seconds, longest, t.whole_seconds)) != 0)
                return outOfMemory();
            animated_still = true;
        }
    }
    const bool animation = a.num_frames > 0;
    // Measured again because a still image may just have become an animation. The results are not
    // refreshed after the steps below, so the plays take the coming duration from loop_after,
    // before the delays are scaled.
    const std::vector<RuleResult> results = checkTarget(factsOf(a, t), t, {});

    // Timing: the loop's duration when it breaks a rule, or when all loops
    // are too long even at the fewest plays.
    const double loop = loopSeconds(a);
    const std::uint32_t fewest = std::max<std::uint32_t>(t.min_loops, 1);
    // One loop can pass its rule while the sum fails: 2 s at no fewer than 3 loops is 6 s, over a
    // total of 5 s. The 1e-6 absorbs rounding.
    const bool too_long_in_all = t.max_total_seconds > 0 && loop * fewest > t.max_total_seconds + 1e-6;
    const bool timing =
        animation && allowed(FitStep::Timing) && (failedRule(results, Rule::Duration) || too_long_in_all);
    const std::uint64_t loop_millis = timing ? fittedLoopMillis(loop, t.min_loop_seconds, longest, t.whole_seconds) : 0;
    const double loop_after = timing ? static_cast<double>(loop_millis) / 1000 : loop;

    // Plays, for the duration the loop will have.
    if (animation && allowed(FitStep::Plays) &&
        (failedRule(results, Rule::Loops) || failedRule(results, Rule::TotalDuration))) {
        FitChange change;
        if (fitPlays(a, fittedPlays(a.num_plays, loop_after, t.min_loops, t.max_loops, t.max_total_seconds), change))
            changes.push_back(std::move(change));
    }

    // The canvas: padded alone where that passes, else resized; within the
    // size rule's bound on the exact sizes.
    CanvasRule canvas = canvasRuleOf(t);
    if (bounds.max_side != 0 && canvas.sizes.size() > 1) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> within;
        for (const auto& s : canvas.sizes)
            if (std::max(s.first, s.second) <= bounds.max_side) within.push_back(s);
        // A bound that none of the exact sizes meets is dropped: the target's own list comes
        // first.
        if (!within.empty()) canvas.sizes.swap(within);
    }
    // A canvas can pass the target's rule and still be outside the narrowed list: with sizes 512
    // and 320 bounded to 320, a canvas of 512 needs a plan. An empty list leaves the decision to
    // the Canvas rule.
    bool canvas_allowed = canvas.sizes.empty();
    for (const auto& s : canvas.sizes) canvas_allowed = canvas_allowed || (s.first == a.width && s.second == a.height);
    CanvasPlan plan;
    if (failedRule(results, Rule::Canvas) || !canvas_allowed)
        planCanvas(a.width, a.height, canvas, allowed(FitStep::Pad), allowed(FitStep::Resize), plan);
    FramesRule rule;
    rule.min_frames = t.min_frames;
    rule.max_frames = t.max_frames;
    // The bound tightens the target's maximum but yields to its minimum: with min_frames 5, a
    // bound of 3 becomes 5. A max_frames of 0 is no maximum.
    if (bounds.max_frames != 0 && (rule.max_frames == 0 || bounds.max_frames < rule.max_frames))
        rule.max_frames = std::max(bounds.max_frames, rule.min_frames);
    // Within the size rule's bound on the picture: scaled down further, on
    // the canvas the rules chose.
    if (bounds.max_picture_side != 0 && allowed(FitStep::Resize)) {
        const std::uint32_t pw = plan.resized() ? plan.scaled_width : a.width;
        const std::uint32_t ph = plan.resized() ? plan.scaled_height : a.height;
        const std::uint32_t longer = std::max(pw, ph);
        if (longer > bounds.max_picture_side) {
            if (plan.width == 0) plan.width = a.width, plan.height = a.height;
            const std::uint64_t side = bounds.max_picture_side;
            // The longer side comes down to the bound and the other follows, rounded down: 500 x
            // 300 bounded to 316 gives 316 x 189. The products need 64 bits, and a very thin
            // picture keeps one pixel.
            plan.scaled_width = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, pw * side / longer));
            plan.scaled_height = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, ph * side / longer));
        }
    }
    const bool over_bound = rule.max_frames != 0 && a.num_frames > rule.max_frames;
    const bool frames = animation && allowed(FitStep::Frames) && (failedRule(results, Rule::Frames) || over_bound);
    if (canvas_later != nullptr && frames) return 2;
    // The pixel steps work on the RGBA block, so another layout is widened once, ahead of them.
    // Plays and timing alone leave the encoder's block as it is.
    if (canvas_later == nullptr && (plan.width != 0 || frames) && input.colour_type != 6) {
        if (widenToRgba(a, input) != 0) return outOfMemory();
    }
    // The canvas before the frames, or after them when resized.
    const auto canvasStep = [&]() -> int {
        if (canvas_later == nullptr) return applyCanvasPlan(a, plan, changes);
        *canvas_later = plan;
        if (plan.width != 0) changes.push_back(canvasChange(a.width, a.height, plan));
        return 0;
    };
    // Padding runs here and resizing after the frames step, so fitFrames works on unscaled pixels.
    // Both places test plan.resized(), so the plan is applied once.
    if (plan.width != 0 && !plan.resized() && canvasStep() != 0) return outOfMemory();

    if (timing) {
        FitChange change;
        if (scaleDelays(a, loop_millis, change) != 0) {
            setFailure(failure, Blame::OverLimits, "the delays cannot be scaled to the target's duration");
            return 1;
        }
        changes.push_back(std::move(change));
    }
    if (frames) {
        bool changed = false;
        FitChange change;
        if (fitFrames(a, rule, changed, change) != 0) return outOfMemory();
        // Becoming an animation is a change already, so it is reported whatever fitFrames says of
        // its own work. The text is made after the step and states the final frame count.
        if (animated_still) {
            char text[96];
            std::snprintf(text, sizeof text, "a still image -> %u frames of it (%g s, played once)", a.num_frames,
                          loopSeconds(a));
            changes.push_back({FitStep::Frames, text});
        } else if (changed) {
            changes.push_back(std::move(change));
        }
    }
    if (plan.resized() && canvasStep() != 0) return outOfMemory();
    // The steps may have replaced the RGBA block, so the encoder's pointer is taken anew; the
    // earlier one could point to freed memory.
    if (canvas_later == nullptr && input.colour_type == 6) input.canvases = a.rgba_canvases.data();
    return 0;
}

int verifyFittedOutput(const std::uint8_t* input, std::size_t input_size, const std::uint8_t* produced,
                       std::size_t size, const Target& target, FitSteps steps, std::string& why, const Limits& limits,
                       ChunkTypeSet keep, const std::uint64_t* input_digest, FitBounds bounds) noexcept {
    // An exception leaving a noexcept function would end the program, so it becomes a failed
    // check.
    try {
        // Compared before the loads: had the input's bytes changed since, a difference found below
        // would say nothing about the output.
        if (input_digest != nullptr && inputDigest(input, input_size) != *input_digest) {
            why = "the input changed while it was optimized";
            return 1;
        }
        LoadOptions load;
        load.blocks = CanvasBlocks::EncoderInput;
        load.limits = limits;
        load.keep = keep;
        NullProgress quiet;
        Animation fitted, output;
        if (loadAnimationFromMemory(input, input_size, fitted, quiet, load) != 0) {
            why = "the input cannot be loaded again";
            return 1;
        }
        EncoderInput chosen = chooseEncoderInput(fitted);
        std::vector<FitChange> changes;
        Failure failure;
        if (fitToTarget(fitted, chosen, target, steps, changes, failure, bounds) != 0) {
            why = "the input cannot be fitted again: " + std::string(failure.description());
            return 1;
        }
        // Widened, the frames are read from the RGBA block alone.
        if (chosen.colour_type == 6) fitted.colour_type = 6;
        if (loadAnimationFromMemory(produced, size, output, quiet, load) != 0) {
            why = "the output cannot be loaded";
            return 1;
        }
        std::string difference;
        if (sameDisplayedAnimation(fitted, output, &difference)) return 0;
        why = "the output does not display the fitted input: " + difference;
        return 1;
    } catch (...) {
        why = "out of memory";
        return 1;
    }
}

}  // namespace kinetrim
