#include "core/canvas_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kinetrim {
namespace {

TEST(CanvasLayout, SizesAndRefusedSizes) {
    CanvasLayout l;
    ASSERT_EQ(makeCanvasLayout(5, 3, 4, 7, l), 0);
    EXPECT_EQ(l.stride, 20u);
    EXPECT_EQ(l.frame_size, 60u);
    EXPECT_EQ(l.block_size, 420u);
    EXPECT_EQ(l.offset(2, 1), 28u);
    std::uint8_t block[420];
    EXPECT_EQ(l.pixel(block, 3, 2, 1), block + 3 * 60 + 28);

    // A product beyond 64 bits or beyond memory fails and leaves the layout alone.
    EXPECT_EQ(makeCanvasLayout(UINT32_MAX, UINT32_MAX, 4, 2, l), 1);
    EXPECT_EQ(makeCanvasLayout(1u << 31, 1u << 31, 4, UINT64_MAX / 4, l), 1);
    EXPECT_EQ(l.frame_size, 60u);
}

TEST(CanvasLayout, PlacesOfSlotsInARing) {
    struct Case {
        std::uint64_t ring, fixed;
        std::vector<std::uint64_t> places;  // of slots 0, 1, 2, ...
    } cases[] = {
        {0, 0, {0, 1, 2, 3, 4, 5}},           // every slot its own
        {2, 0, {0, 1, 0, 1, 0, 1}},           // two places in turn
        {3, 2, {0, 1, 2, 3, 4, 2, 3, 4, 2}},  // the first two keep theirs, then three in turn
        {1, 2, {0, 1, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        CanvasLayout l;
        ASSERT_EQ(makeCanvasLayout(2, 2, 1, c.fixed + (c.ring == 0 ? 6 : c.ring), l), 0);
        l.ring = c.ring;
        l.fixed = c.fixed;
        for (std::uint64_t k = 0; k < c.places.size(); ++k)
            EXPECT_EQ(l.place(k), c.places[k]) << "ring " << c.ring << ", fixed " << c.fixed << ", slot " << k;
    }
}

}  // namespace
}  // namespace kinetrim
