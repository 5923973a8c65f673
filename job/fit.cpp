#include "job/fit.h"

#include <algorithm>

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

}  // namespace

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
                Failure& failure) {
    if (a.num_frames == 0) return 0;
    const std::vector<RuleResult> results = checkTarget(factsOf(a, t), t, {});
    auto allowed = [&](FitStep step) { return (steps & fitStepBit(step)) != 0; };
    auto outOfMemory = [&]() {
        setFailure(failure, Blame::OutOfMemory, "not enough memory for fitting the frames");
        return 1;
    };

    // Timing: the loop's duration when it breaks a rule, or when all loops
    // are too long even at the fewest plays.
    const double loop = loopSeconds(a);
    const std::uint32_t fewest = std::max<std::uint32_t>(t.min_loops, 1);
    double longest = t.max_loop_seconds;
    if (t.max_total_seconds > 0) {
        const double cap = t.max_total_seconds / fewest;
        longest = longest > 0 ? std::min(longest, cap) : cap;
    }
    const bool too_long_in_all = t.max_total_seconds > 0 && loop * fewest > t.max_total_seconds + 1e-6;
    const bool timing = allowed(FitStep::Timing) && (failedRule(results, Rule::Duration) || too_long_in_all);
    const std::uint64_t loop_millis = timing ? fittedLoopMillis(loop, t.min_loop_seconds, longest, t.whole_seconds) : 0;
    const double loop_after = timing ? static_cast<double>(loop_millis) / 1000 : loop;

    // Plays, for the duration the loop will have.
    if (allowed(FitStep::Plays) && (failedRule(results, Rule::Loops) || failedRule(results, Rule::TotalDuration))) {
        FitChange change;
        if (fitPlays(a, fittedPlays(a.num_plays, loop_after, t.min_loops, t.max_loops, t.max_total_seconds), change))
            changes.push_back(std::move(change));
    }

    // The canvas: padded alone where that passes, else resized.
    CanvasPlan plan;
    if (failedRule(results, Rule::Canvas))
        planCanvas(a.width, a.height, canvasRuleOf(t), allowed(FitStep::Pad), allowed(FitStep::Resize), plan);
    const bool frames = allowed(FitStep::Frames) && failedRule(results, Rule::Frames);
    if ((plan.width != 0 || frames) && input.colour_type != 6) {
        if (widenToRgba(a, input) != 0) return outOfMemory();
    }
    if (plan.width != 0 && !plan.resized() && applyCanvasPlan(a, plan, changes) != 0) return outOfMemory();

    if (timing) {
        FitChange change;
        if (scaleDelays(a, loop_millis, change) != 0) {
            setFailure(failure, Blame::OverLimits, "the delays cannot be scaled to the target's duration");
            return 1;
        }
        changes.push_back(std::move(change));
    }
    if (frames) {
        FramesRule rule;
        rule.min_frames = t.min_frames;
        rule.max_frames = t.max_frames;
        bool changed = false;
        FitChange change;
        if (fitFrames(a, rule, changed, change) != 0) return outOfMemory();
        if (changed) changes.push_back(std::move(change));
    }
    if (plan.resized() && applyCanvasPlan(a, plan, changes) != 0) return outOfMemory();
    if (input.colour_type == 6) input.canvases = a.rgba_canvases.data();
    return 0;
}

int verifyFittedOutput(const std::uint8_t* input, std::size_t input_size, const std::uint8_t* produced,
                       std::size_t size, const Target& target, FitSteps steps, std::string& why, const Limits& limits,
                       ChunkTypeSet keep, const std::uint64_t* input_digest) noexcept {
    try {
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
        if (fitToTarget(fitted, chosen, target, steps, changes, failure) != 0) {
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
