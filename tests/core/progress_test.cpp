#include "core/progress.h"

#include <gtest/gtest.h>

namespace kinetrim {
namespace {

TEST(Progress, PercentTextTruncates) {
    EXPECT_EQ(percentText(47, 48), "97 %");
    EXPECT_EQ(percentText(1, 48), "2 %");
    EXPECT_EQ(percentText(2, 48), "4 %");
    EXPECT_EQ(percentText(48, 48), "100 %");
    EXPECT_EQ(percentText(0, 48), "0 %");
    // Large ranges (more than 65535) do not overflow.
    EXPECT_EQ(percentText(48ull * 100000, 48ull * 200000), "50 %");
}

// The schedule the bar follows; its positions are fixed, so each is given
// here as a number.
TEST(ProgressPlan, PositionsOfEachStep) {
    struct Case {
        std::uint32_t frames;
        std::uint64_t prepared, default_image, first_frame, step1, last_step, done, divisor;
    } cases[] = {
        {0, 2, 47, 92, 137, 0, 48, 1},
        {1, 4, 49, 94, 139, 0, 96, 1},
        {2, 6, 51, 96, 141, 141, 144, 1},
        {10, 22, 67, 112, 157, 517, 528, 1},
        {UINT32_MAX, 2 * (std::uint64_t{UINT32_MAX} + 1), 2 * std::uint64_t{UINT32_MAX} + 47,
         2 * std::uint64_t{UINT32_MAX} + 92, 2 * std::uint64_t{UINT32_MAX} + 137,
         2 * std::uint64_t{UINT32_MAX} + 137 + 45 * (std::uint64_t{UINT32_MAX} - 2),
         48 * (std::uint64_t{UINT32_MAX} + 1), 49},
    };
    for (const Case& c : cases) {
        const ProgressPlan plan = progressPlan(c.frames);
        EXPECT_EQ(plan.prepared(), c.prepared) << c.frames;
        EXPECT_EQ(plan.defaultImage(), c.default_image) << c.frames;
        EXPECT_EQ(plan.firstFrame(), c.first_frame) << c.frames;
        EXPECT_EQ(plan.step(1), c.step1) << c.frames;
        if (c.frames >= 2) {
            EXPECT_EQ(plan.step(c.frames - 1), c.last_step) << c.frames;
            // The last step stays below the end.
            EXPECT_LT(plan.step(c.frames - 1), plan.done()) << c.frames;
        }
        EXPECT_EQ(plan.done(), c.done) << c.frames;
        EXPECT_EQ(plan.scale.divisor, c.divisor) << c.frames;
        // The end fits the sink.
        EXPECT_LE(plan.done() / plan.scale.divisor, std::uint64_t{UINT32_MAX}) << c.frames;
    }
    // Before the frames are known, the reader's texts.
    EXPECT_EQ(percentText(ProgressPlan::kAnimationControl, ProgressPlan::kLoadRange), "2 %");
    EXPECT_EQ(percentText(ProgressPlan::kLoaded, ProgressPlan::kLoadRange), "4 %");
}

}  // namespace
}  // namespace kinetrim
