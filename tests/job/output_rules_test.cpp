// What may end up at an output path.
#include "job/output_rules.h"

#include <gtest/gtest.h>

namespace kinetrim {
namespace {

// A PNG at a derived name counts as an earlier output and may be replaced. Text at that name, or a
// PNG the user named with -o, is refused unless replacement is forced.
TEST(DecideOverwrite, OnlyEarlierOutputsOrForcedReplacementsAreWritten) {
    using V = OverwriteVerdict;
    ExistingOutput none;
    ExistingOutput png;
    png.exists = png.is_png = true;
    ExistingOutput text;
    text.exists = true;
    ExistingOutput newer = png;
    newer.newer_than_input = true;
    ExistingOutput fifo;
    fifo.exists = true;
    fifo.regular = false;
    ExistingOutput null;
    // The null device is not a regular file either, so it must be recognised before the test for
    // regular files, or it would give NotAFile instead of Discard.
    null.exists = null.null_device = true;
    null.regular = false;
    const struct {
        const char* what;
        ExistingOutput existing;
        OverwritePolicy policy;  // named_by_rule, force, skip_existing
        V want;
    } cases[] = {
        {"nothing there", none, {false, false, false}, V::Write},
        {"earlier output", png, {true, false, false}, V::Write},
        {"a PNG named with -o", png, {false, false, false}, V::Refuse},
        {"text at the derived name", text, {true, false, false}, V::Refuse},
        {"text, forced", text, {false, true, false}, V::Write},
        {"up to date", newer, {true, false, true}, V::Skip},
        {"up to date, not asked to skip", newer, {true, false, false}, V::Write},
        {"older output skipped only when newer", png, {true, false, true}, V::Write},
        {"a pipe, even forced", fifo, {true, true, false}, V::NotAFile},
        {"the null device", null, {false, false, false}, V::Discard},
    };
    for (const auto& c : cases) EXPECT_EQ(decideOverwrite(c.existing, c.policy), c.want) << c.what;
    EXPECT_EQ(refusedOverwriteText("x.png", "--force"), "the output x.png exists; --force replaces it");
}

// The arguments are the input size, the output size and whether the input is damaged. At 100
// against 100 the input is copied, since the new file gained nothing; at 99 the output is smaller
// and stays.
TEST(CopyInputInstead, OnlyAnIntactInputThatIsNotLarger) {
    EXPECT_TRUE(copyInputInstead(100, 100, false));
    EXPECT_TRUE(copyInputInstead(100, 150, false));
    EXPECT_FALSE(copyInputInstead(100, 99, false));
    EXPECT_FALSE(copyInputInstead(100, 150, true));  // the damage is not copied
}

}  // namespace
}  // namespace kinetrim
