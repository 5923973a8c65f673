/*
 * Checks the comparison of two animations by what a viewer sees: pictures, how long they stay, and
 * the number of plays. A small builder makes two-pixel RGBA animations from packed colours, and
 * the tests compare pairs that differ in storage alone or in one visible property.
 */
#include "core/verify.h"

#include <gtest/gtest.h>

#include <array>

namespace kinetrim {
namespace {

// An RGBA animation of 2x1 canvases; frames[k] gives slot k+1's two pixels.
Animation rgbaAnimation(const std::vector<std::array<std::uint32_t, 2>>& frames,
                        const std::vector<FrameDelay>& delays, std::uint32_t plays = 0) {
    Animation a;
    a.width = 2;
    a.height = 1;
    a.colour_type = 6;
    a.num_frames = static_cast<std::uint32_t>(frames.size());
    a.num_plays = plays;
    a.first_slot = 1;
    // Eight bytes a slot, for two RGBA pixels, and one slot more because slot 0 stays unused.
    // EXPECT is used since ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(allocateArray(a.rgba_canvases, 8 * (frames.size() + 1)), 0);
    EXPECT_EQ(allocateArray(a.delays, frames.size() + 1), 0);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        for (int p = 0; p < 2; ++p)
            for (int c = 0; c < 4; ++c)
                a.rgba_canvases[(k + 1) * 8 + p * 4 + c] = static_cast<std::uint8_t>(frames[k][p] >> (24 - 8 * c));
        a.delays[k + 1] = delays[k];
    }
    return a;
}

TEST(Verify, MergedRunsAndTransparentColoursCompareEqual) {
    // The first two frames differ just in the colour of a fully transparent pixel, so they merge:
    // 1/10 + 1/10 gives the 2/10 below. A denominator of 0 counts as 100, so 5/0 equals 1/20.
    const Animation a = rgbaAnimation({{0xFF0000FF, 0x00000000}, {0xFF0000FF, 0x12345600}, {0x00FF00FF, 0}},
                                      {{1, 10}, {1, 10}, {5, 0}});
    const Animation b = rgbaAnimation({{0xFF0000FF, 0}, {0x00FF00FF, 0x000000000}}, {{2, 10}, {1, 20}});
    std::string why;
    EXPECT_TRUE(sameDisplayedAnimation(a, b, &why)) << why;
}

TEST(Verify, DifferencesAreFound) {
    const Animation base = rgbaAnimation({{0xFF0000FF, 0}, {0x00FF00FF, 0}}, {{1, 10}, {1, 10}});
    struct Case {
        const char* name;
        Animation other;
    } cases[] = {
        {"pixel", rgbaAnimation({{0xFF0000FF, 0}, {0x00FF01FF, 0}}, {{1, 10}, {1, 10}})},
        {"alpha", rgbaAnimation({{0xFF0000FF, 0}, {0x00FF00FE, 0}}, {{1, 10}, {1, 10}})},
        {"delay", rgbaAnimation({{0xFF0000FF, 0}, {0x00FF00FF, 0}}, {{1, 10}, {2, 10}})},
        {"plays", rgbaAnimation({{0xFF0000FF, 0}, {0x00FF00FF, 0}}, {{1, 10}, {1, 10}}, 3)},
        {"count", rgbaAnimation({{0xFF0000FF, 0}}, {{1, 10}})},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(sameDisplayedAnimation(base, c.other, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
}

TEST(Verify, SingleImageIgnoresDelayAndPlays) {
    // Both frames show the same picture and merge into one, which makes delay and plays
    // meaningless.
    const Animation a = rgbaAnimation({{0xFF0000FF, 0}, {0xFF0000FF, 0}}, {{1, 10}, {1, 10}}, 2);
    Animation still;
    still.width = 2;
    still.height = 1;
    still.colour_type = 6;
    ASSERT_EQ(allocateArray(still.rgba_canvases, 8), 0);
    ASSERT_EQ(allocateArray(still.delays, 1), 0);
    still.rgba_canvases[0] = 0xFF;
    still.rgba_canvases[3] = 0xFF;
    EXPECT_TRUE(sameDisplayedAnimation(a, still));
}

}  // namespace
}  // namespace kinetrim
