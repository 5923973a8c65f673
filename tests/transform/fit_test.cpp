// The fit steps as pure functions: the plays and duration chosen, delays
// scaled exactly, frames merged, dropped and split with the loop's length
// kept, the canvas planned, padded and resampled without fringes or bleed.
#include "transform/fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "core/canvas_layout.h"
#include "core/frame_delay.h"

namespace kinetrim {
namespace {

// An RGBA animation of `frames` frames (slot 0 blank, first_slot 1), each
// pixel painted by `paint(k, x, y, rgba)`, every frame `delay` long.
Animation rgbaAnimation(std::uint32_t w, std::uint32_t h, std::uint32_t frames, FrameDelay delay,
                        const std::function<void(std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t*)>& paint) {
    // Canvases and delays are both indexed by slot, so each gets frames + 1 entries. The loop
    // starts at 1 and neither paints slot 0 nor sets its delay, and the tests read from slot 1 on.
    Animation a;
    a.width = w;
    a.height = h;
    a.colour_type = 6;
    a.bit_depth = 8;
    a.first_slot = 1;
    a.num_frames = frames;
    CanvasLayout layout;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one. The frame count is widened before the 1 is added, so
    // the sum cannot wrap.
    EXPECT_EQ(makeCanvasLayout(w, h, 4, std::uint64_t{frames} + 1, layout), 0);
    EXPECT_EQ(allocateArray(a.rgba_canvases, layout.block_size), 0);
    EXPECT_EQ(allocateArray(a.delays, std::uint64_t{frames} + 1), 0);
    for (std::uint32_t k = 1; k <= frames; ++k) {
        a.delays[k] = delay;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) paint(k, x, y, layout.pixel(a.rgba_canvases.data(), k, x, y));
    }
    return a;
}

// Rebuilds the layout from the animation's present size and frame count, so the same call works
// before and after a step has padded, resized or dropped frames. The pointer leads into the
// animation's own buffer and must not be kept across a step that replaces it.
const std::uint8_t* pixelOf(const Animation& a, std::uint32_t k, std::uint32_t x, std::uint32_t y) {
    CanvasLayout layout;
    makeCanvasLayout(a.width, a.height, 4, std::uint64_t{a.num_frames} + 1, layout);
    return layout.pixel(a.rgba_canvases.data(), k, x, y);
}

// Sums slots 1 to num_frames and leaves slot 0 out, since it is not a shown frame.
double totalSeconds(const Animation& a) {
    double s = 0;
    for (std::uint32_t k = 1; k <= a.num_frames; ++k) s += delaySeconds(a.delays[k]);
    return s;
}

TEST(FitSteps, NamesParseAndUnknownOnesFail) {
    FitSteps steps = 0;
    EXPECT_EQ(parseFitSteps("plays,timing", steps), 0);
    EXPECT_EQ(steps, fitStepBit(FitStep::Plays) | fitStepBit(FitStep::Timing));
    // Parsing into the variable that still holds Plays and Timing shows that a successful call
    // replaces the old set instead of adding to it.
    EXPECT_EQ(parseFitSteps("colors", steps), 0);
    EXPECT_EQ(steps, fitStepBit(FitStep::Colours));
    // An empty list, a trailing comma, an unknown name and an empty entry in the middle each fail
    // the whole list, even where the other names are good.
    for (const char* bad : {"", "plays,", "play", "plays,,pad"}) {
        // A non-zero marker: a failed parse must leave the caller's value as it was.
        steps = 7;
        EXPECT_EQ(parseFitSteps(bad, steps), 1) << bad;
        EXPECT_EQ(steps, 7u) << bad;
    }
}

TEST(FitPlays, TheCountNearestTheInputsThatTheRuleAllows) {
    struct Case {
        // 0 stands for endless play, which the fitted count replaces with a finite one.
        std::uint32_t plays;
        double loop;
        // A max of 0 sets no upper limit. In the last case 3 plays of 2 s exceed the total of 4 s,
        // so 4 / 2 = 2 plays remain.
        std::uint32_t min, max;
        // Seconds for all plays together; 0 sets no limit. The minimum wins over it: a 9 s loop
        // does not fit into 4 s even once, yet the answer is 1.
        double total;
        std::uint32_t want;
    } cases[] = {
        {0, 1, 1, 4, 4, 4},          // forever: the most that fit 4 s
        {0, 3, 1, 4, 4, 1},          // a 3 s loop fits once
        {0, 4.0000001, 1, 4, 4, 1},  // within the checker's slack
        {0, 1.5, 1, 3, 0, 3},        // no total: the largest count
        {2, 1, 1, 4, 4, 2},          // allowed as it is
        {9, 1, 1, 4, 4, 4},          // nearest below
        {0, 9, 1, 4, 4, 1},          // nothing fits: the minimum (timing must fix it)
        {3, 2, 1, 0, 4, 2},          // only the total binds
    };
    for (const Case& c : cases)
        EXPECT_EQ(fittedPlays(c.plays, c.loop, c.min, c.max, c.total), c.want)
            << c.plays << " plays of " << c.loop << " s";
}

TEST(FitTiming, TheNearestAllowedDurationAndExactScaledDelays) {
    struct Case {
        double seconds, min, max;
        // With `whole` the result is rounded to full seconds and kept within min and max: 0.3 s
        // would round to 0 and is raised to 1000 ms, 1.5 s goes up to 2000. Without it only the
        // limits act, so 2.5 s stays 2500 ms.
        bool whole;
        std::uint64_t want;
    } cases[] = {
        {2.73, 1, 4, true, 3000}, {2.4, 1, 4, true, 2000},  {0.3, 1, 4, true, 1000}, {7.2, 1, 4, true, 4000},
        {4.2, 0, 3, false, 3000}, {2.5, 0, 3, false, 2500}, {1.5, 1, 3, true, 2000}, {3.5, 1, 3, true, 3000},
    };
    for (const Case& c : cases) EXPECT_EQ(fittedLoopMillis(c.seconds, c.min, c.max, c.whole), c.want) << c.seconds;

    // 41 frames of 1/15 s (2.733 s) to 3 s: the frames end where they ended,
    // scaled, and the loop is 3 s to the millisecond.
    Animation a = rgbaAnimation(2, 2, 41, {1, 15}, [](auto k, auto, auto, std::uint8_t* p) { p[0] = k, p[3] = 255; });
    FitChange change;
    ASSERT_EQ(scaleDelays(a, 3000, change), 0);
    EXPECT_EQ(change.step, FitStep::Timing);
    // The factor is 3 / (41/15) = 1.098. The percentage is the loss of speed, not the gain in
    // length: the animation plays at 41/45 = 0.911 of its old pace, which is 8.9 % slower.
    EXPECT_EQ(change.text, "delays x1.098 (2.733 s -> 3 s; 8.9 % slower)");
    std::uint64_t millis = 0;
    for (std::uint32_t k = 1; k <= 41; ++k) {
        const FrameDelay d = a.delays[k];
        // The denominator has to divide 1000, or the integer division in the next line would
        // truncate and the sum would no longer be exact.
        ASSERT_EQ(1000 % d.delay_den, 0u) << k;
        millis += std::uint64_t{d.delay_num} * (1000 / d.delay_den);
        // An even share is 3000 / 41 = 73.17 ms, so a whole number of milliseconds passes only as
        // 73 or 74. Using 73 throughout gives 2993, so seven frames must take 74 to reach 3000.
        EXPECT_NEAR(delaySeconds(d), 3.0 / 41, 0.001) << k;
    }
    EXPECT_EQ(millis, 3000u);
    EXPECT_EQ(*pixelOf(a, 7, 0, 0), 7);  // the pixels stay

    // A loop of zero delays is shared out evenly.
    Animation zero = rgbaAnimation(1, 1, 4, {0, 100}, [](auto, auto, auto, std::uint8_t*) {});
    // A total of 0 has no scale factor that could reach 1000 ms, so this needs its own path: 1000
    // / 4 gives each frame 0.25 s.
    ASSERT_EQ(scaleDelays(zero, 1000, change), 0);
    for (std::uint32_t k = 1; k <= 4; ++k) EXPECT_DOUBLE_EQ(delaySeconds(zero.delays[k]), 0.25);
}

// Frames 1..n where frame k shows `value(k)` in every sample.
Animation valueFrames(const std::vector<int>& values, FrameDelay delay = {1, 10}) {
    // Frames count from 1 and the vector from 0, hence values[k - 1]. The lambda may capture by
    // reference because it is called only while rgbaAnimation runs.
    return rgbaAnimation(3, 2, static_cast<std::uint32_t>(values.size()), delay,
                         [&](std::uint32_t k, auto, auto, std::uint8_t* p) {
                             // memset keeps only the low byte, so values must lie in 0 .. 255.
                             // With alpha fixed at 255, two frames differ by exactly the
                             // difference of their values.
                             std::memset(p, values[k - 1], 3);
                             p[3] = 255;
                         });
}

std::vector<int> shownValues(const Animation& a) {
    std::vector<int> out;
    // One pixel stands for the whole frame, as valueFrames paints them all alike. Pixel (1, 1)
    // exists in its 3 x 2 canvas.
    for (std::uint32_t k = 1; k <= a.num_frames; ++k) out.push_back(*pixelOf(a, k, 1, 1));
    return out;
}

TEST(FitFrames, MergesIdenticalThenNearThenDropsEvenlyKeepingFrameOneAndTheLength) {
    // Frames are merged only when there are more than `max`: the last case keeps its identical
    // pair because 3 frames are allowed. Too few frames are made up by halving: of two 1/10 frames
    // each is split into 1/20 halves, then the first half of frame 1 again, giving 10, 10, 10, 50,
    // 50.
    struct Case {
        const char* name;
        std::vector<int> values;
        std::uint32_t min, max;
        std::vector<int> want;
        const char* text;
    } cases[] = {
        {"identical neighbours all merge, as the encoder would merge them",
         {10, 10, 50, 50, 90, 90, 130},
         2,
         6,
         {10, 50, 90, 130},
         "7 -> 4 frames (3 identical merged)"},
        {"identical neighbours go first",
         {10, 10, 50, 50, 90, 130},
         2,
         4,
         {10, 50, 90, 130},
         "6 -> 4 frames (2 identical merged)"},
        {"then nearly identical ones, each against the frame shown",
         {10, 14, 18, 22, 90, 200},
         2,
         3,
         {10, 22, 90},
         "6 -> 3 frames (2 nearly identical merged, 1 dropped)"},
        {"then evenly, frame 1 kept",
         {0, 20, 40, 60, 80, 100, 120, 140, 160, 180},
         1,
         5,
         {0, 40, 80, 120, 160},
         "10 -> 5 frames (5 dropped)"},
        {"merging stops at the minimum",
         {10, 10, 10, 10, 10, 10},
         5,
         5,
         {10, 10, 10, 10, 10},
         "6 -> 5 frames (1 identical merged)"},
        {"under the minimum the longest frames are shown twice as halves",
         {10, 50},
         5,
         20,
         {10, 10, 10, 50, 50},
         "2 -> 5 frames (3 shown twice as long halves)"},
        {"in range: nothing changes", {10, 10, 50}, 1, 3, {10, 10, 50}, ""},
    };
    for (const Case& c : cases) {
        Animation a = valueFrames(c.values, {1, 10});
        // Taken before the call, since fitFrames changes the animation in place.
        const double before = totalSeconds(a);
        bool changed = false;
        FitChange change;
        // The 8 is the largest change that still counts as nearly identical. In 10, 14, 18, 22 the
        // frame shown stays 10, so 14 and 18 merge (4 and 8 away) but 22 is 12 away and stays,
        // although it is only 4 from its neighbour.
        ASSERT_EQ(fitFrames(a, FramesRule{c.min, c.max, 8}, changed, change), 0) << c.name;
        EXPECT_EQ(shownValues(a), c.want) << c.name;
        // Every case that alters anything alters the number of frames, so comparing the two
        // lengths tells whether the flag should be set.
        EXPECT_EQ(changed, c.values.size() != c.want.size()) << c.name;
        if (changed) {
            EXPECT_EQ(change.text, c.text) << c.name;
        }
        // Delays of 1/10 add up exactly: the loop is as long as before.
        EXPECT_DOUBLE_EQ(totalSeconds(a), before) << c.name;
    }
}

TEST(FitFrames, DroppedTimeGoesToTheFrameBefore) {
    Animation a = valueFrames({0, 20, 40, 60, 80, 100}, {1, 10});
    // Frame 2 is one of those dropped, and its longer delay makes it visible where its time ends
    // up.
    a.delays[2] = {3, 10};
    bool changed = false;
    FitChange change;
    // Neighbours differ by 20 and the tolerance is 0, so nothing merges and the limit of 3 is
    // reached by dropping frames 2, 4 and 6 alone.
    ASSERT_EQ(fitFrames(a, FramesRule{1, 3, 0}, changed, change), 0);
    ASSERT_EQ(shownValues(a), (std::vector<int>{0, 40, 80}));
    EXPECT_DOUBLE_EQ(delaySeconds(a.delays[1]), 0.4);  // 1/10 + 3/10
    EXPECT_DOUBLE_EQ(delaySeconds(a.delays[2]), 0.2);
    EXPECT_DOUBLE_EQ(delaySeconds(a.delays[3]), 0.2);
}

TEST(FitFrames, LargestChangeCountsAlphaAndIgnoresColourUnderFullTransparency) {
    // Three RGBA pixels. The first differs by 2 in red, the second by up to 199 in colour but has
    // alpha 0 on both sides, and the third by 9 in alpha only.
    const std::uint8_t a[] = {10, 20, 30, 255, 1, 2, 3, 0, 0, 0, 0, 100};
    const std::uint8_t b[] = {12, 20, 30, 255, 200, 200, 200, 0, 0, 0, 0, 109};
    EXPECT_EQ(largestChange(a, b, 3), 9);
    // The last argument counts pixels, not bytes: without the third pixel the largest change falls
    // from 9 to 2.
    EXPECT_EQ(largestChange(a, b, 2), 2);
}

TEST(FitCanvas, PlansPaddingBeforeResizingAndResizingOnlyAsFarAsTheRuleNeeds) {
    // The fields are the largest width, the largest height, the least length of the longer side,
    // and a list of exact sizes. Only the longer side has to reach the minimum, which is why 100 x
    // 200 becomes 100 x 270.
    CanvasRule line{320, 270, 270, {}};
    CanvasRule effect{480, 480, 480, {}};
    // Zeros switch the limits off and leave the listed sizes as the only ones accepted.
    CanvasRule discord{0, 0, 0, {{320, 320}}};
    CanvasRule imessage{0, 0, 0, {{300, 300}, {408, 408}, {618, 618}}};
    struct Case {
        const char* name;
        const CanvasRule* rule;
        std::uint32_t w, h;
        bool pad, resize;
        int status;
        // Order is scaled width and height, then final width and height. A scaled size of 0 means
        // that nothing is resampled. {320, 240, 320, 320} halves 640 x 480 to 320 x 240 and then
        // pads the height to 320.
        CanvasPlan want;
    } cases[] = {
        {"passes as it is", &line, 300, 270, true, true, 0, {}},
        {"line: the longer side padded", &line, 245, 245, true, true, 0, {0, 0, 270, 245}},
        {"line: tall pictures grow in height", &line, 100, 200, true, true, 0, {0, 0, 100, 270}},
        {"line: without pad, scaled up to the minimum", &line, 245, 245, false, true, 0, {270, 270, 270, 270}},
        {"line: too large, scaled down to fit", &line, 640, 540, true, true, 0, {320, 270, 320, 270}},
        {"line: wide, down to the width", &line, 1000, 500, true, true, 0, {320, 160, 320, 160}},
        {"line: very wide, then padded up", &line, 2000, 100, true, true, 0, {320, 16, 320, 16}},
        {"effect: down to 480 on the longer side", &effect, 960, 480, true, true, 0, {480, 240, 480, 240}},
        {"discord: padded to the exact size", &discord, 300, 200, true, true, 0, {0, 0, 320, 320}},
        {"discord: down, then padded", &discord, 640, 480, true, true, 0, {320, 240, 320, 320}},
        {"imessage: the smallest size that holds it", &imessage, 350, 350, true, true, 0, {0, 0, 408, 408}},
        {"imessage: the size nearest in scale", &imessage, 700, 700, true, true, 0, {618, 618, 618, 618}},
        {"no step allowed", &line, 245, 245, false, false, 1, {}},
        {"pad alone cannot shrink", &discord, 640, 480, true, false, 1, {}},
    };
    for (const Case& c : cases) {
        CanvasPlan plan;
        EXPECT_EQ(planCanvas(c.w, c.h, *c.rule, c.pad, c.resize, plan), c.status) << c.name;
        // Where the picture already passes, and where no allowed step can help, the expected plan
        // is a default one; only the status tells the two apart.
        EXPECT_EQ(plan.scaled_width, c.want.scaled_width) << c.name;
        EXPECT_EQ(plan.scaled_height, c.want.scaled_height) << c.name;
        EXPECT_EQ(plan.width, c.want.width) << c.name;
        EXPECT_EQ(plan.height, c.want.height) << c.name;
    }
}

TEST(FitCanvas, PaddingCentresThePixelsOnTransparency) {
    Animation a = rgbaAnimation(3, 2, 2, {1, 10}, [](auto k, auto x, auto y, std::uint8_t* p) {
        // The value encodes frame, column and row, so a shifted or swapped pixel shows up. The
        // largest is 2 * 50 + 2 * 10 + 1 = 121, which fits a byte.
        p[0] = static_cast<std::uint8_t>(k * 50 + x * 10 + y), p[3] = 255;
    });
    ASSERT_EQ(padCanvases(a, 8, 5), 0);
    ASSERT_EQ(a.width, 8u);
    ASSERT_EQ(a.height, 5u);
    for (std::uint32_t k = 1; k <= 2; ++k)
        for (std::uint32_t y = 0; y < 5; ++y)
            for (std::uint32_t x = 0; x < 8; ++x) {
                const std::uint8_t* p = pixelOf(a, k, x, y);
                // Odd space is split with the smaller part left and above: (8 - 3) / 2 = 2 columns
                // and (5 - 2) / 2 = 1 row, leaving 3 columns to the right and 2 rows below.
                const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
                EXPECT_EQ(p[3], inside ? 255 : 0) << k << " " << x << "," << y;
                if (inside) {
                    EXPECT_EQ(p[0], k * 50 + (x - 2) * 10 + (y - 1));
                }
            }
    // Padding never crops: a width of 7 is under the present 8, so the call fails and leaves the
    // size alone.
    EXPECT_EQ(padCanvases(a, 7, 5), 1);  // smaller
    EXPECT_EQ(a.width, 8u);
}

// Resampling: edges against transparency keep their colour (no dark
// fringe), fully transparent pixels give none (no bleed), and averages are
// taken in linear light.
TEST(FitResize, NoFringeNoBleedAndLinearLight) {
    using Paint = std::function<void(std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t*)>;
    // Opaque white on the left half; the right half transparent with the
    // colour `hidden` that must not show.
    auto edge = [](std::uint8_t hidden) -> Paint {
        // `hidden` is captured by value because the returned function is called after `edge` has
        // returned.
        return [hidden](auto, std::uint32_t x, auto, std::uint8_t* p) {
            // 8 is half the width of the 16 x 16 source made in the loop below. At 5 columns each
            // result pixel covers 3.2 source columns, so the middle one spans 6.4 to 9.6 and mixes
            // both sides.
            if (x < 8) {
                p[0] = p[1] = p[2] = 255, p[3] = 255;
            } else {
                p[0] = hidden, p[1] = 0, p[2] = hidden, p[3] = 0;
            }
        };
    };
    struct Case {
        const char* name;
        Paint paint;
        std::uint32_t to_w, to_h;
        std::function<void(const std::uint8_t*)> check;  // every pixel of the result
    } cases[] = {
        {"fringe, shrinking: edge pixels stay white", edge(0), 5, 5,
         [](const std::uint8_t* p) {
             if (p[3] > 0) {
                 EXPECT_GE(p[0], 250) << int(p[3]);
             }
         }},
        {"fringe, growing", edge(0), 40, 40,
         [](const std::uint8_t* p) {
             if (p[3] > 8) {
                 EXPECT_GE(p[1], 245) << int(p[3]);
             }
         }},
        {"bleed, shrinking: no magenta from transparent pixels", edge(255), 5, 5,
         [](const std::uint8_t* p) {
             // Green is the telling channel: white has 255 and the hidden magenta 0, so any
             // magenta mixed in lowers it, while red and blue would stay at 255.
             if (p[3] > 0) {
                 EXPECT_GE(p[1], 250) << int(p[0]) << " " << int(p[1]) << " " << int(p[3]);
             }
             // A fully transparent result must also have its colour cleared, so the hidden colour
             // does not survive there either.
             if (p[3] == 0) {
                 EXPECT_EQ(p[0] | p[1] | p[2], 0);
             }
         }},
        {"bleed, growing", edge(255), 40, 40,
         [](const std::uint8_t* p) {
             if (p[3] > 8) {
                 EXPECT_GE(p[1], 245) << int(p[0]) << " " << int(p[1]) << " " << int(p[3]);
             }
         }},
        {"a black and white checkerboard averages to linear grey",
         [](auto, std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
             // Going from 16 to 8 puts two white and two black pixels under each result pixel,
             // which is half the light everywhere. Averaging the stored bytes directly would give
             // about 128.
             std::memset(p, (x + y) % 2 == 0 ? 255 : 0, 3);
             p[3] = 255;
         },
         8, 8,
         [](const std::uint8_t* p) {
             EXPECT_NEAR(p[0], 188, 2);  // sRGB of half the light, not 128
             EXPECT_EQ(p[3], 255);
         }},
    };
    for (const Case& c : cases) {
        // The check functions do not know which case they run for; the trace adds its name to
        // their failures.
        SCOPED_TRACE(c.name);
        Animation a = rgbaAnimation(16, 16, 1, {1, 10}, c.paint);
        // Fatal, like the size checks after it, because pixelOf computes addresses from the size
        // and the loops run over the requested one.
        ASSERT_EQ(resizeCanvases(a, c.to_w, c.to_h), 0);
        ASSERT_EQ(a.width, c.to_w);
        ASSERT_EQ(a.height, c.to_h);
        for (std::uint32_t y = 0; y < c.to_h; ++y)
            for (std::uint32_t x = 0; x < c.to_w; ++x) c.check(pixelOf(a, 1, x, y));
    }
}

TEST(FitResize, AFrameLikeTheOneBeforeComesOutLikeIt) {
    Animation a = rgbaAnimation(9, 7, 3, {1, 10}, [](auto k, auto x, auto y, std::uint8_t* p) {
        // Frames 1 and 2 are painted alike and frame 3 is brighter by 100. The largest value, 100
        // + 72 + 6 = 178, does not wrap.
        p[0] = static_cast<std::uint8_t>((k == 3 ? 100 : 0) + x * 9 + y), p[3] = 255;
    });
    ASSERT_EQ(resizeCanvases(a, 4, 3), 0);
    // 4 bytes by 4 columns by 3 rows is one whole frame, compared in one go from its first pixel.
    EXPECT_EQ(std::memcmp(pixelOf(a, 1, 0, 0), pixelOf(a, 2, 0, 0), 4 * 4 * 3), 0);
    // The counterpart: frame 3 has to come out different, so a resize that gave every frame the
    // same pixels would not pass.
    EXPECT_NE(std::memcmp(pixelOf(a, 2, 0, 0), pixelOf(a, 3, 0, 0), 4 * 4 * 3), 0);
}

}  // namespace
}  // namespace kinetrim
