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

}  // namespace
}  // namespace kinetrim
