// --fit through the job: fixtures that each fail one rule of one target (and
// one that fails every rule it can of every target), fitted. The written
// bytes pass the target's check, only the steps the failed rules need ran,
// each changed only what it reports, and a step not allowed did not run.
#include "job/fit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/canvas_layout.h"
#include "core/frame_delay.h"
#include "job/job.h"
#include "job/report.h"
#include "job/targets.h"
#include "reader/file_facts.h"
#include "reader/reader.h"
#include "tests/support/png_builder.h"
#include "tests/support/scenes.h"

namespace kinetrim {
namespace {

using testing::Bytes;
using testing::PngBuilder;

struct Clip {
    std::uint32_t width = 0, height = 0, frames = 5;
    std::uint16_t delay_num = 1, delay_den = 5;
    std::uint32_t plays = 1;
    bool hidden_default_image = false;
};

// Frame k: a dark square that moves along the top row over a colour
// gradient with a transparent border, so that no two frames are alike.
Bytes frameRgba(const Clip& c, std::uint32_t k) {
    Bytes b(std::size_t{c.width} * c.height * 4);
    for (std::uint32_t y = 0; y < c.height; ++y)
        for (std::uint32_t x = 0; x < c.width; ++x) {
            std::uint8_t* p = &b[(std::size_t{y} * c.width + x) * 4];
            const bool border = x == 0 || y == 0 || x + 1 == c.width || y + 1 == c.height;
            const bool square = y < 8 && x >= k * 3 % c.width && x < k * 3 % c.width + 8;
            p[0] = static_cast<std::uint8_t>(x * 255 / c.width);
            p[1] = static_cast<std::uint8_t>(y * 255 / c.height);
            p[2] = square ? 0 : 200;
            p[3] = border ? 0 : 255;
            if (border) p[0] = p[1] = p[2] = 0;
        }
    return b;
}

Bytes apng(const Clip& c) {
    PngBuilder b;
    b.ihdr(c.width, c.height, 8, 6).actl(c.frames, c.plays);
    if (c.hidden_default_image) b.idat(testing::imageData(frameRgba(c, 999), std::size_t{c.width} * 4));
    for (std::uint32_t k = 1; k <= c.frames; ++k) {
        b.fctl(c.width, c.height, 0, 0, c.delay_num, c.delay_den);
        const Bytes z = testing::imageData(frameRgba(c, k), std::size_t{c.width} * 4);
        if (k == 1 && !c.hidden_default_image)
            b.idat(z);
        else
            b.fdat(z);
    }
    return b.iend().bytes;
}

Animation load(const Bytes& bytes) {
    Animation a;
    NullProgress quiet;
    EXPECT_EQ(loadAnimationFromMemory(bytes.data(), bytes.size(), a, quiet), 0) << a.failure.description();
    return a;
}

const std::uint8_t* slotOf(const Animation& a, std::uint32_t k) {
    CanvasLayout layout;
    makeCanvasLayout(a.width, a.height, 4, std::uint64_t{a.num_frames} + 1, layout);
    return layout.slot(a.rgba_canvases.data(), k);
}

double loopOf(const Animation& a) {
    double s = 0;
    for (std::uint32_t k = 1; k <= a.num_frames; ++k) s += delaySeconds(a.delays[k]);
    return s;
}

struct Fitted {
    JobResult job;
    Bytes bytes;
    std::vector<RuleResult> rules;
};

Fitted fit(const Bytes& input, const Target& target, FitSteps steps, bool stream = false) {
    Fitted f;
    JobOptions options;
    options.threads = 2;
    options.stream = stream;
    options.memory_input = &input;
    options.memory_output = &f.bytes;
    constrainForTarget(target, options);
    options.fit_target = &target;
    options.fit_steps = steps;
    NullProgress quiet;
    NullHooks hooks;
    f.job = runOptimizeJob("in.png", "out.png", quiet, hooks, options);
    EXPECT_EQ(f.job.outcome, JobOutcome::Done) << f.job.failure.description();
    FileFacts facts;
    EXPECT_EQ(readFileFacts(f.bytes.data(), f.bytes.size(), facts), 0);
    f.rules = checkTarget(facts, target, {});
    std::string why;
    EXPECT_EQ(verifyFittedOutput(input.data(), input.size(), f.bytes.data(), f.bytes.size(), target, steps, why), 0)
        << why;
    return f;
}

std::set<FitStep> stepsRun(const JobResult& job) {
    std::set<FitStep> out;
    for (const FitChange& c : job.fit) out.insert(c.step);
    return out;
}

std::set<Rule> failedRules(const std::vector<RuleResult>& rules) {
    std::set<Rule> out;
    for (const RuleResult& r : rules)
        if (!r.passed) out.insert(r.rule);
    return out;
}

std::string changes(const JobResult& job) {
    std::string out;
    for (const FitChange& c : job.fit) out += (out.empty() ? "" : "; ") + c.text;
    return out;
}

// What a step may change, checked on the input and the output as loaded.
void checkOnlyWhatItSays(FitStep step, const Animation& in, const Animation& out, const Target& t,
                         const std::string& name) {
    SCOPED_TRACE(name);
    const std::size_t frame = std::size_t{in.width} * in.height * 4;
    switch (step) {
        case FitStep::Plays:
            // Only acTL: every frame and delay as they were.
            ASSERT_EQ(out.num_frames, in.num_frames);
            ASSERT_EQ(out.width, in.width);
            for (std::uint32_t k = 1; k <= in.num_frames; ++k) {
                EXPECT_EQ(std::memcmp(slotOf(in, k), slotOf(out, k), frame), 0) << k;
                EXPECT_DOUBLE_EQ(delaySeconds(in.delays[k]), delaySeconds(out.delays[k])) << k;
            }
            EXPECT_NE(out.num_plays, in.num_plays);
            break;
        case FitStep::Pad: {
            // Only the canvas: the pixels as they were at the offset.
            ASSERT_EQ(out.num_frames, in.num_frames);
            const std::uint32_t x0 = (out.width - in.width) / 2, y0 = (out.height - in.height) / 2;
            for (std::uint32_t k = 1; k <= in.num_frames; ++k)
                for (std::uint32_t y = 0; y < in.height; ++y)
                    ASSERT_EQ(std::memcmp(slotOf(in, k) + std::size_t{y} * in.width * 4,
                                          slotOf(out, k) + (std::size_t{y + y0} * out.width + x0) * 4, in.width * 4),
                              0)
                        << k << " row " << y;
            break;
        }
        case FitStep::Timing: {
            // Only the delays, all by one factor, to the allowed duration.
            ASSERT_EQ(out.num_frames, in.num_frames);
            for (std::uint32_t k = 1; k <= in.num_frames; ++k)
                EXPECT_EQ(std::memcmp(slotOf(in, k), slotOf(out, k), frame), 0) << k;
            const double factor = loopOf(out) / loopOf(in);
            for (std::uint32_t k = 1; k <= in.num_frames; ++k)
                EXPECT_NEAR(delaySeconds(out.delays[k]), delaySeconds(in.delays[k]) * factor, 0.001) << k;
            if (t.max_loop_seconds > 0) {
                EXPECT_LE(loopOf(out), t.max_loop_seconds + 1e-9);
            }
            break;
        }
        case FitStep::Frames:
            // Frame 1 kept, the loop as long as before.
            EXPECT_EQ(std::memcmp(slotOf(in, 1), slotOf(out, 1), frame), 0);
            EXPECT_NEAR(loopOf(out), loopOf(in), 1e-9);
            break;
        case FitStep::Resize:
        case FitStep::Colours:
            break;  // the resampler's own tables cover the pixels
    }
}

TEST(Fit, EachFixtureFailsOneRuleAndPassesFittedWithOnlyItsStep) {
    struct Case {
        const char* target;
        Clip clip;
        FitStep step;
        const char* text;
    } cases[] = {
        {"line", {270, 20, 5, 1, 5, 0}, FitStep::Plays, "plays forever -> 4"},
        {"line-effect", {480, 24, 5, 1, 5, 7}, FitStep::Plays, "plays 7 -> 3"},
        {"line", {200, 20, 5, 1, 5, 1}, FitStep::Pad, "200x20 -> 270x20 (padded; no pixel changed)"},
        {"imessage", {250, 250, 3, 1, 5, 0}, FitStep::Pad, "250x250 -> 300x300 (padded; no pixel changed)"},
        {"line", {270, 20, 5, 27, 100, 1}, FitStep::Timing, "delays x0.741 (1.35 s -> 1 s; 35.0 % faster)"},
        {"discord", {320, 320, 3, 5, 2, 0}, FitStep::Timing, "delays x0.667 (7.5 s -> 5 s; 50.0 % faster)"},
        {"signal", {512, 512, 2, 2, 1, 0}, FitStep::Timing, "delays x0.750 (4 s -> 3 s; 33.3 % faster)"},
        {"line", {270, 20, 30, 1, 30, 1}, FitStep::Frames, "30 -> 20 frames (10 dropped)"},
        {"line-emoji", {180, 180, 3, 1, 3, 1}, FitStep::Frames, "3 -> 5 frames (2 shown twice as long halves)"},
        {"line-emoji",
         {360, 240, 5, 1, 5, 1},
         FitStep::Resize,
         "360x240 -> 180x180 (resized x0.500 to 180x120, then padded)"},
        {"signal", {600, 600, 2, 1, 5, 0}, FitStep::Resize, "600x600 -> 512x512 (resized x0.853)"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.target) + " " + fitStepName(c.step);
        SCOPED_TRACE(name);
        const Target& target = *findTarget(c.target);
        const Bytes input = apng(c.clip);
        // The fixture fails the one rule as it is...
        FileFacts facts;
        ASSERT_EQ(readFileFacts(input.data(), input.size(), facts), 0);
        // (Its size too, maybe: the fixture's image data is stored unfiltered.)
        std::set<Rule> failed = failedRules(checkTarget(facts, target, {}));
        failed.erase(Rule::Size);
        ASSERT_EQ(failed.size(), 1u);
        // ... and passes fitted, by its step alone.
        const Fitted f = fit(input, target, kAllFitSteps);
        EXPECT_TRUE(failedRules(f.rules).empty()) << changes(f.job);
        EXPECT_EQ(stepsRun(f.job), std::set<FitStep>{c.step}) << changes(f.job);
        EXPECT_EQ(changes(f.job), c.text);
        checkOnlyWhatItSays(c.step, load(input), load(f.bytes), target, name);
        // Streamed, each frame fitted as it comes: the same bytes.
        const Fitted streamed = fit(input, target, kAllFitSteps, true);
        EXPECT_TRUE(streamed.job.streamed);
        EXPECT_EQ(streamed.bytes, f.bytes);
        EXPECT_EQ(changes(streamed.job), c.text);
    }
}

// 100 x 60, 41 frames of 0.15 s (6.15 s), forever, a hidden default image:
// every target's canvas, LINE's frames, duration, loops, total and default
// image, and Discord's and Signal's duration fail.
Clip everythingWrong() {
    return {100, 60, 41, 15, 100, 0, true};
}

// Streamed, the merge passes decide from each frame and the one kept
// before it as the held frames do: 30 frames of a second, neighbours a step
// of 2 in blue apart (nearly identical), a square moving every sixth.
TEST(Fit, StreamedMergesDecideAsTheHeldOnes) {
    const Clip c{270, 20, 30, 1, 30, 1};
    PngBuilder b;
    b.ihdr(c.width, c.height, 8, 6).actl(c.frames, c.plays);
    for (std::uint32_t k = 1; k <= c.frames; ++k) {
        Bytes rows = frameRgba(c, k / 6);
        for (std::size_t i = 2; i < rows.size(); i += 4)
            if (rows[i + 1] != 0) rows[i] = static_cast<std::uint8_t>(rows[i] + 2 * (k % 2) + (k % 10 == 0 ? 2 : 0));
        b.fctl(c.width, c.height, 0, 0, c.delay_num, c.delay_den);
        const Bytes z = testing::imageData(rows, std::size_t{c.width} * 4);
        k == 1 ? b.idat(z) : b.fdat(z);
    }
    const Bytes input = b.iend().bytes;
    const Target& line = *findTarget("line");
    const Fitted held = fit(input, line, kAllFitSteps);
    EXPECT_NE(changes(held.job).find("nearly identical merged"), std::string::npos) << changes(held.job);
    const Fitted streamed = fit(input, line, kAllFitSteps, true);
    EXPECT_TRUE(streamed.job.streamed);
    EXPECT_EQ(changes(streamed.job), changes(held.job));
    EXPECT_EQ(streamed.bytes, held.bytes);
}

TEST(Fit, AFileFailingEveryRulePassesEveryTarget) {
    const Bytes input = apng(everythingWrong());
    for (const Target& target : targets()) {
        SCOPED_TRACE(target.name);
        const Fitted f = fit(input, target, kAllFitSteps);
        EXPECT_TRUE(failedRules(f.rules).empty()) << changes(f.job);
        const Fitted streamed = fit(input, target, kAllFitSteps, true);
        EXPECT_TRUE(streamed.job.streamed);
        EXPECT_EQ(streamed.bytes, f.bytes);
        const Animation out = load(f.bytes);
        if (target.max_frames > 0) {
            EXPECT_LE(out.num_frames, target.max_frames);
        }
    }
}

TEST(Fit, AStepNotAllowedDoesNotRunAndItsRuleStillFails) {
    const Bytes input = apng(everythingWrong());
    const Target& line = *findTarget("line");
    const Fitted f = fit(input, line, fitStepBit(FitStep::Plays) | fitStepBit(FitStep::Pad));
    EXPECT_EQ(stepsRun(f.job), (std::set<FitStep>{FitStep::Plays, FitStep::Pad})) << changes(f.job);
    EXPECT_EQ(failedRules(f.rules), (std::set<Rule>{Rule::Frames, Rule::Duration, Rule::TotalDuration}));
    const Animation in = load(input), out = load(f.bytes);
    EXPECT_EQ(out.num_frames, in.num_frames);
    EXPECT_NEAR(loopOf(out), loopOf(in), 1e-9);
    checkOnlyWhatItSays(FitStep::Pad, in, out, line, "pad");

    // Nothing allowed that the rules need: nothing changes.
    const Fitted none = fit(input, line, fitStepBit(FitStep::Colours));
    EXPECT_TRUE(none.job.fit.empty()) << changes(none.job);
}

TEST(Fit, ForcedStreamingAndMaxFitTheFramesAsTheyComeAndTooManyFailOnTheMemory) {
    const Bytes input = apng({200, 20, 5, 1, 5, 1});
    const Target& line = *findTarget("line");
    for (const bool max : {false, true}) {
        Bytes bytes;
        JobOptions options;
        options.stream = true;
        options.max_compression = max;
        options.memory_input = &input;
        options.memory_output = &bytes;
        constrainForTarget(line, options);
        options.fit_target = &line;
        options.fit_steps = kAllFitSteps;
        NullProgress quiet;
        NullHooks hooks;
        const JobResult job = runOptimizeJob("in.png", "out.png", quiet, hooks, options);
        ASSERT_EQ(job.outcome, JobOutcome::Done);
        EXPECT_TRUE(job.streamed);
        EXPECT_EQ(load(bytes).width, 270u) << max;
    }
    // Frames over the memory budget that fit as they come stream, with the
    // bytes of the held frames.
    {
        const Bytes many = apng({300, 300, 40, 1, 10, 0});
        const Target& discord = *findTarget("discord");
        const Fitted held = fit(many, discord, kAllFitSteps);
        Bytes streamed;
        JobOptions options;
        options.memory_input = &many;
        options.memory_output = &streamed;
        options.limits.memory_budget = 13 << 20;  // the block is 41 canvases of 352 KiB
        constrainForTarget(discord, options);
        options.fit_target = &discord;
        options.fit_steps = kAllFitSteps;
        NullProgress quiet;
        NullHooks hooks;
        const JobResult job = runOptimizeJob("in.png", "out.png", quiet, hooks, options);
        ASSERT_EQ(job.outcome, JobOutcome::Done) << job.failure.description();
        EXPECT_TRUE(job.streamed);
        EXPECT_EQ(streamed, held.bytes);
    }
    // Frames over the memory budget cannot be held: a failure naming the
    // option that raises it, and nothing written.
    Bytes bytes;
    JobOptions options;
    options.memory_input = &input;
    options.memory_output = &bytes;
    options.limits.memory_budget = 1000;
    options.fit_target = &line;
    options.fit_steps = kAllFitSteps;
    NullProgress quiet;
    NullHooks hooks;
    const JobResult job = runOptimizeJob("in.png", "out.png", quiet, hooks, options);
    EXPECT_NE(job.outcome, JobOutcome::Done);
    EXPECT_EQ(job.failure.limit, Limit::Memory);
    EXPECT_NE(job.failure.description().find("(--memory)"), std::string_view::npos) << job.failure.description();
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace kinetrim

namespace kinetrim {
namespace {

TEST(Fit, JsonCarriesTheChangesInOrder) {
    FileReport report;
    EXPECT_EQ(jsonRecord(report).text().find("\"fit\""), std::string::npos);
    report.fitted = true;
    EXPECT_NE(jsonRecord(report).text().find("\"fit\":[]"), std::string::npos);
    report.job.fit = {{FitStep::Plays, "plays forever -> 4"}, {FitStep::Frames, "41 -> 20 frames (21 dropped)"}};
    const std::string want = R"x("fit":[{"step":"plays","change":"plays forever -> 4"},)x"
                             R"x({"step":"frames","change":"41 -> 20 frames (21 dropped)"}])x";
    EXPECT_NE(jsonRecord(report).text().find(want), std::string::npos) << jsonRecord(report).text();
}

}  // namespace
}  // namespace kinetrim

namespace kinetrim {
namespace {

// Colours, the last step: a file the other steps cannot bring under the
// size limit gets the lossy search with that limit as its budget.
TEST(Fit, ColoursTakeTheSizeLimitAsTheBudget) {
    // Three encodings (default, --max, the lossy search) of a noisy file.
    if (testing::sanitizedBuild()) GTEST_SKIP() << "too slow under the sanitizers";
    // 180 x 180 (LINE emoji), 14 frames of fine noise over a gradient: too
    // many colours to compress under 300 KB, few enough to map well.
    Clip clip{180, 180, 14, 1, 14, 1};
    PngBuilder b;
    b.ihdr(clip.width, clip.height, 8, 6).actl(clip.frames, clip.plays);
    for (std::uint32_t k = 1; k <= clip.frames; ++k) {
        Bytes rgba(std::size_t{clip.width} * clip.height * 4);
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            const std::uint32_t n = testing::noise(k, static_cast<std::uint32_t>(i));
            const std::uint32_t x = static_cast<std::uint32_t>(i / 4 % clip.width);
            rgba[i] = static_cast<std::uint8_t>(x + (n & 3));
            rgba[i + 1] = static_cast<std::uint8_t>(100 + k + (n >> 2 & 3));
            rgba[i + 2] = static_cast<std::uint8_t>(50 + (n >> 4 & 3));
            rgba[i + 3] = 255;
        }
        b.fctl(clip.width, clip.height, 0, 0, clip.delay_num, clip.delay_den);
        const Bytes z = testing::imageData(rgba, std::size_t{clip.width} * 4);
        k == 1 ? b.idat(z) : b.fdat(z);
    }
    const Bytes input = b.iend().bytes;
    const Target& emoji = *findTarget("line-emoji");
    for (const FitSteps steps : {kAllFitSteps, kAllFitSteps & ~fitStepBit(FitStep::Colours)}) {
        FileReport report;
        report.target.target = &emoji;
        JobOptions options;
        options.threads = 2;
        options.memory_input = &input;
        options.fit_steps = steps;
        Bytes bytes;
        NullProgress quiet;
        ASSERT_EQ(encodeToMemory("in.png", "out.png", options, quiet, bytes, report), JobOutcome::Done);
        const bool colours = steps == kAllFitSteps;
        EXPECT_EQ(failedRules(report.target.rules), colours ? std::set<Rule>{} : std::set<Rule>{Rule::Size})
            << changes(report.job);
        EXPECT_EQ(stepsRun(report.job), colours ? std::set<FitStep>{FitStep::Colours} : std::set<FitStep>{})
            << changes(report.job);
        EXPECT_EQ(report.job.lossy.mapped, colours);
    }
}

}  // namespace
}  // namespace kinetrim

namespace kinetrim {
namespace {

struct SizeFitted {
    FileReport report;
    Bytes bytes;
};

SizeFitted fitThroughReport(const Bytes& input, const Target& target, FitSteps steps) {
    SizeFitted f;
    f.report.target.target = &target;
    JobOptions options;
    options.threads = 2;
    options.memory_input = &input;
    options.fit_steps = steps;
    NullProgress quiet;
    EXPECT_EQ(encodeToMemory("in.png", "out.png", options, quiet, f.bytes, f.report), JobOutcome::Done);
    std::string why;
    if (!f.report.job.lossy.mapped) {
        EXPECT_EQ(verifyFittedOutput(input.data(), input.size(), f.bytes.data(), f.bytes.size(), target, steps, why, {},
                                     kColourChunks, nullptr, f.report.job.fit_bounds),
                  0)
            << why;
    }
    return f;
}

// What the size rule asks next of an output over the limit.
TEST(Fit, BoundsForTheSizeTakeFastFramesThenFramesToAFloorThenASmallerCanvas) {
    const Target& imessage = *findTarget("imessage");
    const Target& signal = *findTarget("signal");
    const FitSteps no_frames = kAllFitSteps & ~fitStepBit(FitStep::Frames);
    const FitSteps no_resize = kAllFitSteps & ~fitStepBit(FitStep::Resize);
    struct Case {
        const char* name;
        const Target& target;
        FitSteps steps;
        std::uint64_t bytes;
        std::uint32_t side, frames;
        double loop;
        FitBounds before, want;
        double fewest_per_second = kFitFramesPerSecond;
    } cases[] = {
        // 100 fps: half the frames are more than a display shows.
        {"fast frames alone", imessage, kAllFitSteps, 600000, 300, 100, 1, {}, {50, 0}},
        // As far as the bytes say, not under 15 a second.
        {"to the bytes", imessage, kAllFitSteps, 1000000, 300, 100, 1, {}, {45, 0}},
        {"to the floor", imessage, kAllFitSteps, 9000000, 300, 100, 1, {}, {15, 0}},
        // Then the largest smaller size the bytes allow: 408 x 408 has 44 %
        // of the pixels of 618 x 618.
        {"408 fits", imessage, kAllFitSteps, 1000000, 618, 4, 4, {}, {0, 408}},
        {"only 300 fits", imessage, kAllFitSteps, 1500000, 618, 4, 4, {}, {0, 300}},
        {"nothing fits: the smallest", imessage, kAllFitSteps, 9000000, 618, 4, 4, {}, {0, 300}},
        {"frames and canvas", imessage, kAllFitSteps, 9000000, 618, 100, 1, {}, {15, 300}},
        {"already the smallest", imessage, kAllFitSteps, 9000000, 300, 15, 1, {15, 300}, {15, 300}},
        // One exact size: only frames; steps not allowed: nothing.
        {"one size", signal, kAllFitSteps, 9000000, 512, 60, 3, {}, {45, 0}},
        {"frames not allowed", imessage, no_frames, 1000000, 618, 100, 1, {}, {0, 408}},
        {"resize not allowed", imessage, no_resize, 9000000, 618, 100, 1, {}, {15, 0}},
        {"under the limit", imessage, kAllFitSteps, 500000, 618, 100, 1, {}, {}},
        // Colours could not meet the floor: down to 5 a second.
        {"the last resort", signal, kAllFitSteps, 9000000, 512, 45, 3, {45, 0}, {15, 0}, kFitLeastFramesPerSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileFacts facts;
        facts.bytes = c.bytes;
        facts.width = facts.height = c.side;
        facts.animated = true;
        facts.frames = c.frames;
        facts.loop_seconds = c.loop;
        const FitBounds got = boundsForSize(facts, c.target, c.steps, c.before, c.fewest_per_second);
        EXPECT_EQ(got.max_frames, c.want.max_frames);
        EXPECT_EQ(got.max_side, c.want.max_side);
    }

    // The last resort, a smaller picture on the same canvas: as far as
    // colours halving the rest needs, at least a fifth of the pixels.
    FileFacts facts;
    facts.width = facts.height = 512;
    facts.bytes = 1200000;
    EXPECT_EQ(smallerPicture(facts, signal, kAllFitSteps, {}).max_picture_side, 362u);  // 512 x sqrt(0.5)
    facts.bytes = 400000;
    EXPECT_EQ(smallerPicture(facts, signal, kAllFitSteps, {}).max_picture_side, 457u);  // 512 x sqrt(0.8)
    EXPECT_EQ(smallerPicture(facts, signal, kAllFitSteps, {0, 0, 362}).max_picture_side, 323u);
    EXPECT_EQ(smallerPicture(facts, signal, kAllFitSteps, {0, 0, 35}), (FitBounds{0, 0, 35}));
    EXPECT_EQ(smallerPicture(facts, signal, no_resize, {}), FitBounds{});

    // Fitted within it, the picture shrinks and the canvas stays.
    const Bytes input = apng({512, 512, 2, 3, 2, 1});
    Animation a = load(input);
    EncoderInput chosen = chooseEncoderInput(a);
    std::vector<FitChange> fitted;
    Failure failure;
    ASSERT_EQ(fitToTarget(a, chosen, signal, kAllFitSteps, fitted, failure, {0, 0, 256}), 0);
    ASSERT_EQ(fitted.size(), 1u);
    EXPECT_EQ(fitted[0].text, "512x512 -> 512x512 (resized x0.500 to 256x256, then padded)");
    EXPECT_EQ(a.width, 512u);
    EXPECT_EQ(slotOf(a, 1)[(std::size_t{100} * 512 + 100) * 4 + 3], 0);  // outside the picture
    EXPECT_EQ(slotOf(a, 1)[(std::size_t{256} * 512 + 256) * 4 + 3], 255);
}

// Over the size limit with every other rule passed: frames faster than a
// display shows go first, fitted again, before any colour is reduced.
TEST(Fit, TheSizeRuleTakesFastFramesBeforeColours) {
    if (testing::sanitizedBuild()) GTEST_SKIP() << "several encodings: too slow under the sanitizers";
    const Target& imessage = *findTarget("imessage");
    struct Case {
        const char* name;
        Bytes input;
        std::set<FitStep> steps;
        std::uint32_t most_frames, side;
    } cases[] = {
        // 300 x 300, 100 frames at 100 fps, about 750 KB lossless.
        {"fast frames", testing::noisyApng(300, 300, 100, 1, 100, 2, 3), {FitStep::Frames}, 50, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileFacts facts;
        ASSERT_EQ(readFileFacts(c.input.data(), c.input.size(), facts), 0);
        ASSERT_EQ(failedRules(checkTarget(facts, imessage, {})), std::set<Rule>{Rule::Size});
        const SizeFitted f = fitThroughReport(c.input, imessage, kAllFitSteps);
        EXPECT_TRUE(failedRules(f.report.target.rules).empty()) << changes(f.report.job);
        EXPECT_EQ(stepsRun(f.report.job), c.steps) << changes(f.report.job);
        const Animation in = load(c.input), out = load(f.bytes);
        EXPECT_LE(out.num_frames, c.most_frames);
        EXPECT_EQ(out.width, c.side);
        EXPECT_NEAR(loopOf(out), loopOf(in), 1e-9);
    }
}

// A still image is fitted too: made an animation only where the target
// needs one (LINE's frames and duration), else only its canvas changes.
TEST(Fit, StillImagesBecomeAnimationsOnlyWhereTheTargetNeedsOne) {
    struct Case {
        const char* target;
        std::uint32_t width, height;
        std::set<FitStep> steps;
        std::uint32_t frames_out;  // 0: still
    } cases[] = {
        {"line", 270, 200, {FitStep::Frames}, 5},     {"line-emoji", 100, 100, {FitStep::Pad, FitStep::Frames}, 5},
        {"discord", 200, 200, {FitStep::Pad}, 0},     {"imessage", 300, 300, {}, 0},
        {"signal", 1024, 1024, {FitStep::Resize}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Target& target = *findTarget(c.target);
        Clip clip{c.width, c.height};
        PngBuilder b;
        b.ihdr(c.width, c.height, 8, 6).idat(testing::imageData(frameRgba(clip, 1), std::size_t{c.width} * 4));
        const Bytes input = b.iend().bytes;
        const Fitted f = fit(input, target, kAllFitSteps);
        EXPECT_TRUE(failedRules(f.rules).empty()) << changes(f.job);
        EXPECT_EQ(stepsRun(f.job), c.steps) << changes(f.job);
        const Animation in = load(input), out = load(f.bytes);
        EXPECT_EQ(out.num_frames, c.frames_out);
        if (c.frames_out != 0) {
            // Every frame shows the image, the first as the default image.
            EXPECT_EQ(out.first_slot, 1u);
            for (std::uint32_t k = 1; k <= out.num_frames && out.width == in.width; ++k)
                EXPECT_EQ(std::memcmp(slotOf(out, k), slotOf(in, 0), std::size_t{in.width} * in.height * 4), 0) << k;
        }
    }
}

}  // namespace
}  // namespace kinetrim
