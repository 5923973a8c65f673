// The platforms' rules, checked from a file's facts: every rule passes,
// fails, and holds at its boundary; and the facts as read from a file.
#include "job/targets.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "job/job.h"
#include "job/report.h"
#include "reader/file_facts.h"
#include "tests/support/png_builder.h"

namespace kinetrim {
namespace {

using testing::Bytes;
using testing::PngBuilder;

// Facts that pass every rule of the target.
FileFacts passing(const std::string& target) {
    // These figures sit inside the rules of all six targets at once: 5 frames is LINE's minimum,
    // and one play of 2 s gives whole seconds and a total of 2 s. Only the canvas depends on the
    // target. A name missing below leaves width and height as FileFacts sets them, so a new target
    // needs its own line here.
    FileFacts f;
    f.bytes = 1000;
    f.colour_type = 6;
    f.animated = true;
    f.frames = 5;
    f.num_plays = 1;
    f.loop_seconds = 2;
    if (target == "line") f.width = 320, f.height = 270;
    if (target == "line-effect") f.width = f.height = 480;
    if (target == "line-emoji") f.width = f.height = 180;
    if (target == "discord") f.width = f.height = 320;
    if (target == "imessage") f.width = f.height = 408;
    if (target == "signal") f.width = f.height = 512;
    return f;
}

// The pointer leads into results, so the vector must outlive it. Null means that the rule was not
// checked for the target, which the tests keep apart from a rule that failed.
const RuleResult* find(const std::vector<RuleResult>& results, Rule rule) {
    for (const RuleResult& r : results)
        if (r.rule == rule) return &r;
    return nullptr;
}

TEST(Targets, EveryTargetIsInTheTableWithItsPage) {
    EXPECT_EQ(targetNames(), "line, line-effect, line-emoji, discord, imessage, signal");
    for (const Target& t : targets()) {
        // Compares addresses: the lookup must return the table's own entry, not a copy.
        EXPECT_EQ(findTarget(t.name), &t);
        // With a start of 0, rfind can match only at the very beginning, so a result of 0 means
        // the URL has this prefix.
        EXPECT_EQ(std::string(t.guideline_url).rfind("https://", 0), 0u) << t.name;
        // The base facts have to pass here before the case table further down can change them and
        // blame the change for a failure.
        const std::vector<RuleResult> results = checkTarget(passing(t.name), t, {});
        EXPECT_TRUE(allPassed(results)) << t.name;
    }
    // The lookup minds upper and lower case.
    EXPECT_EQ(findTarget("LINE"), nullptr);
}

// One row of the table: change is applied to the facts from passing(target), and the verdict on
// rule must then equal passed.
struct Case {
    const char* target;
    std::function<void(FileFacts&)> change;
    Rule rule;
    bool passed;
    // Left empty, only the verdict is compared, not the text.
    const char* message = "";  // the failed rule's line, when given
};

TEST(Targets, EachRulePassesFailsAndHoldsAtItsBoundary) {
    // Limits are tested on both sides: 300000 bytes pass LINE and 300001 fail. The message adds
    // the exact byte count because the rounded 300.0 KB would hide the excess. LINE's canvas needs
    // just one long side, so 270x100 passes and 269x269 does not. The loop of three thirds of a
    // second stands for delays summed in floating point, which must still count as whole seconds.
    const Case cases[] = {
        // Size: 1 KB is 1000 bytes.
        {"line", [](FileFacts& f) { f.bytes = 300000; }, Rule::Size, true},
        {"line", [](FileFacts& f) { f.bytes = 300001; }, Rule::Size, false,
         "size 300.0 KB (300001 bytes): 1 byte over the 300 KB limit; fewer frames or a smaller canvas "
         "needed"},
        {"line-effect", [](FileFacts& f) { f.bytes = 500000; }, Rule::Size, true},
        {"line-effect", [](FileFacts& f) { f.bytes = 500001; }, Rule::Size, false},
        {"discord", [](FileFacts& f) { f.bytes = 512000; }, Rule::Size, true},
        {"discord", [](FileFacts& f) { f.bytes = 512001; }, Rule::Size, false},
        {"imessage", [](FileFacts& f) { f.bytes = 500001; }, Rule::Size, false},
        {"signal", [](FileFacts& f) { f.bytes = 300000; }, Rule::Size, true},
        {"signal", [](FileFacts& f) { f.bytes = 300001; }, Rule::Size, false},
        // Canvas.
        {"line", [](FileFacts& f) { f.width = 321; }, Rule::Canvas, false,
         "canvas 321x270: LINE needs at most 320x270, one side at least 270; resize the animation"},
        {"line", [](FileFacts& f) { f.height = 271; }, Rule::Canvas, false},
        {"line", [](FileFacts& f) { f.height = 200; }, Rule::Canvas, true},  // the width is the long side
        {"line", [](FileFacts& f) { f.width = 270, f.height = 100; }, Rule::Canvas, true},
        {"line", [](FileFacts& f) { f.width = 269, f.height = 269; }, Rule::Canvas, false},
        {"line-effect", [](FileFacts& f) { f.height = 300; }, Rule::Canvas, true},
        {"line-effect", [](FileFacts& f) { f.width = f.height = 479; }, Rule::Canvas, false},
        {"line-effect", [](FileFacts& f) { f.width = 481; }, Rule::Canvas, false},
        {"line-emoji", [](FileFacts& f) { f.height = 179; }, Rule::Canvas, false,
         "canvas 180x179: LINE needs 180x180; resize the animation"},
        {"line-emoji", [](FileFacts& f) { f.frames = 21; }, Rule::Frames, false},
        {"line-emoji", [](FileFacts& f) { f.bytes = 300001; }, Rule::Size, false},
        {"discord", [](FileFacts& f) { f.width = 321; }, Rule::Canvas, false,
         "canvas 321x320: Discord needs 320x320; resize the animation"},
        {"discord", [](FileFacts& f) { f.width = f.height = 319; }, Rule::Canvas, false},
        {"imessage", [](FileFacts& f) { f.width = f.height = 300; }, Rule::Canvas, true},
        {"imessage", [](FileFacts& f) { f.width = f.height = 618; }, Rule::Canvas, true},
        {"imessage", [](FileFacts& f) { f.width = 300; }, Rule::Canvas, false,
         "canvas 300x408: iMessage needs 300x300, 408x408 or 618x618; resize the animation"},
        {"signal", [](FileFacts& f) { f.height = 511; }, Rule::Canvas, false},
        // Frames.
        {"line", [](FileFacts& f) { f.frames = 4; }, Rule::Frames, false,
         "4 frames: LINE needs 5 to 20 frames; add frames"},
        {"line", [](FileFacts& f) { f.frames = 20; }, Rule::Frames, true},
        {"line", [](FileFacts& f) { f.frames = 21; }, Rule::Frames, false},
        {"line-effect", [](FileFacts& f) { f.frames = 4; }, Rule::Frames, false},
        // Duration of one loop.
        {"line", [](FileFacts& f) { f.loop_seconds = 1.0; }, Rule::Duration, true},
        {"line", [](FileFacts& f) { f.loop_seconds = 1.25; }, Rule::Duration, false,
         "duration 1.25 s: LINE needs whole seconds; change the delays"},
        {"line", [](FileFacts& f) { f.loop_seconds = 1.0 / 3 + 1.0 / 3 + 1.0 / 3; }, Rule::Duration, true},
        {"line", [](FileFacts& f) { f.loop_seconds = 4, f.num_plays = 1; }, Rule::Duration, true},
        {"line", [](FileFacts& f) { f.loop_seconds = 0; }, Rule::Duration, false},
        {"line-effect", [](FileFacts& f) { f.loop_seconds = 3; }, Rule::Duration, true},
        {"line-effect", [](FileFacts& f) { f.loop_seconds = 4; }, Rule::Duration, false},
        {"line-effect", [](FileFacts& f) { f.loop_seconds = 2.5; }, Rule::Duration, false},
        {"discord", [](FileFacts& f) { f.loop_seconds = 5; }, Rule::Duration, true},
        {"discord", [](FileFacts& f) { f.loop_seconds = 5.01; }, Rule::Duration, false},
        {"discord", [](FileFacts& f) { f.loop_seconds = 1.25; }, Rule::Duration, true},
        {"signal", [](FileFacts& f) { f.loop_seconds = 3; }, Rule::Duration, true},
        {"signal", [](FileFacts& f) { f.loop_seconds = 3.25; }, Rule::Duration, false},
        // Loops: a finite count, and all loops together.
        {"line", [](FileFacts& f) { f.num_plays = 0; }, Rule::Loops, false,
         "loops forever: LINE needs 1 to 4 loops; set the play count (acTL num_plays)"},
        {"line", [](FileFacts& f) { f.num_plays = 4, f.loop_seconds = 1; }, Rule::Loops, true},
        {"line-effect", [](FileFacts& f) { f.num_plays = 3; }, Rule::Loops, true},
        {"line-effect", [](FileFacts& f) { f.num_plays = 4; }, Rule::Loops, false},
        {"line", [](FileFacts& f) { f.num_plays = 2; }, Rule::TotalDuration, true},
        {"line", [](FileFacts& f) { f.num_plays = 3; }, Rule::TotalDuration, false,
         "all loops 6 s (3 x 2 s): LINE needs at most 4 s in all; fewer loops or shorter delays"},
        // Default image and colour type.
        {"line", [](FileFacts& f) { f.hidden_default_image = true; }, Rule::DefaultImage, false,
         "a hidden default image: LINE needs none"},
        {"line-effect", [](FileFacts& f) { f.hidden_default_image = true; }, Rule::DefaultImage, false},
        {"line", [](FileFacts& f) { f.colour_type = 2; }, Rule::ColourType, true},
        {"line", [](FileFacts& f) { f.colour_type = 3; }, Rule::ColourType, false,
         "colour type 3 (palette): LINE needs RGB or RGBA"},
        {"line", [](FileFacts& f) { f.colour_type = 0; }, Rule::ColourType, false},
        {"line-effect", [](FileFacts& f) { f.colour_type = 4; }, Rule::ColourType, false},
        {"signal", [](FileFacts& f) { f.colour_type = 3; }, Rule::ColourType, false,
         "colour type 3 (palette): Signal needs gray, RGB, gray+alpha or RGBA"},
        {"signal", [](FileFacts& f) { f.colour_type = 0; }, Rule::ColourType, true},
    };
    for (const Case& c : cases) {
        const Target* target = findTarget(c.target);
        ASSERT_NE(target, nullptr) << c.target;
        // Fresh facts for each row, so that the changes do not add up.
        FileFacts facts = passing(c.target);
        c.change(facts);
        const std::vector<RuleResult> results = checkTarget(facts, *target, {});
        const RuleResult* r = find(results, c.rule);
        const std::string what = std::string(c.target) + " " + ruleName(c.rule) + " " + (c.passed ? "pass" : "fail");
        // A missing rule would be a null pointer in the lines below. ASSERT leaves the whole test,
        // so the rows after it are not run.
        ASSERT_NE(r, nullptr) << what;
        EXPECT_EQ(r->passed, c.passed) << what << ": " << r->measured << " against " << r->limit;
        if (*c.message != '\0') {
            EXPECT_EQ(r->message, c.message) << what;
        }
        // A change must trip its own rule alone. That is why the LINE row with 4 plays also
        // shortens the loop to 1 s: 4 x 1 s is the allowed 4 s, while 4 x 2 s would fail
        // TotalDuration as well.
        for (const RuleResult& other : results) {
            if (other.rule != c.rule) {
                EXPECT_TRUE(other.passed) << what << ": also " << other.message;
            }
        }
    }
}

// A rule that does not apply is left out of the results, so find returns null for it; it is not
// reported as passed.
TEST(Targets, RulesApplyOnlyWhereATargetHasThem) {
    // Discord and iMessage do not count frames or loops; a still image has
    // no loops, and passes a rule that only caps the duration.
    FileFacts still = passing("discord");
    // num_plays keeps the 1 from passing, which LINE's loop rule accepts. Its absence from the
    // LINE results below therefore shows that the rule was skipped, not that it failed.
    still.animated = false;
    still.frames = 1;
    still.loop_seconds = 0;
    // Discord caps a loop at 5 s and sets no minimum, so 0 s passes.
    const std::vector<RuleResult> discord = checkTarget(still, *findTarget("discord"), {});
    EXPECT_TRUE(allPassed(discord));
    EXPECT_EQ(find(discord, Rule::Frames), nullptr);
    EXPECT_EQ(find(discord, Rule::Loops), nullptr);
    EXPECT_EQ(find(discord, Rule::ColourType), nullptr);
    // LINE wants at least 5 frames and a duration above zero, so a still image with one frame and
    // 0 s fails both rules.
    const std::vector<RuleResult> line = checkTarget(still, *findTarget("line"), {});
    EXPECT_FALSE(find(line, Rule::Frames)->passed);
    EXPECT_FALSE(find(line, Rule::Duration)->passed);
    EXPECT_EQ(find(line, Rule::Loops), nullptr);
    const std::vector<RuleResult> imessage = checkTarget(passing("imessage"), *findTarget("imessage"), {});
    // A set makes the order of the results irrelevant, and the equality shows that no third rule
    // is checked.
    std::set<Rule> rules;
    for (const RuleResult& r : imessage) rules.insert(r.rule);
    EXPECT_EQ(rules, (std::set<Rule>{Rule::Size, Rule::Canvas}));
}

// The context changes the advice, not the verdict: the same oversized file gets one text after
// --max and another when it is checked as it is.
TEST(Targets, FixesSayWhatTheToolCouldNotDo) {
    FileFacts big = passing("line");
    // 417000 - 300000 = 117000 bytes, the 117.0 KB in the message below.
    big.bytes = 417000;
    CheckContext after_max;
    after_max.after_max = after_max.max_available = true;
    EXPECT_EQ(find(checkTarget(big, *findTarget("line"), after_max), Rule::Size)->message,
              "size 417.0 KB (417000 bytes) after --max: 117.0 KB over the 300 KB limit; fewer frames or a "
              "smaller canvas needed");
    // Checked as it is, optimizing may fix what the encoder controls.
    CheckContext as_is;
    as_is.input_as_is = true;
    // Two more rules fail from here on. Their fixes name only the optimizer, while the fix for the
    // size also says what to do if the file stays too large.
    big.colour_type = 3;
    big.hidden_default_image = true;
    const std::vector<RuleResult> results = checkTarget(big, *findTarget("line"), as_is);
    EXPECT_EQ(find(results, Rule::Size)->fix,
              "optimize it with --target line; if still over, fewer frames or a smaller canvas needed");
    EXPECT_EQ(find(results, Rule::ColourType)->fix, "optimize it with --target line");
    EXPECT_EQ(find(results, Rule::DefaultImage)->fix, "optimize it with --target line (the hidden image is dropped)");
}

// readFileFacts returns 0 when it accepts the file and 1 when it refuses it. The three files
// differ in what stands before IDAT: acTL alone, acTL with an fcTL, or neither.
TEST(Targets, FactsAreReadFromTheChunks) {
    // 4x4 RGB pixels make 48 bytes in rows of 12. The same data serves as IDAT and as the frames'
    // fdAT.
    const Bytes rows = testing::imageData(Bytes(4 * 4 * 3, 7), 4 * 3);
    PngBuilder hidden;
    // IDAT comes before the first fcTL, so the default image is no part of the animation, and the
    // 3 frames announced by acTL are the three fdAT ones.
    hidden.ihdr(4, 4, 8, 2).actl(3, 2).idat(rows);
    hidden.fctl(4, 4, 0, 0, 1, 4).fdat(rows);
    hidden.fctl(4, 4, 0, 0, 50, 0).fdat(rows);  // a zero denominator means 100
    hidden.fctl(4, 4, 0, 0, 1, 4).fdat(rows);
    hidden.iend();
    FileFacts f;
    ASSERT_EQ(readFileFacts(hidden.bytes.data(), hidden.bytes.size(), f), 0);
    EXPECT_EQ(f.bytes, hidden.bytes.size());
    EXPECT_EQ(f.width, 4u);
    EXPECT_EQ(f.colour_type, 2);
    EXPECT_TRUE(f.animated);
    EXPECT_EQ(f.frames, 3u);
    EXPECT_TRUE(f.hidden_default_image);
    EXPECT_EQ(f.num_plays, 2u);
    // 1/4 + 50/100 + 1/4 = 1 s. The 2 plays are not multiplied in, since this is the length of one
    // loop.
    EXPECT_DOUBLE_EQ(f.loop_seconds, 1.0);

    PngBuilder shown;
    // The fcTL ahead of IDAT makes the default image the first frame. f still holds the facts of
    // the file before, so a hidden_default_image that the reader did not reset would stay true and
    // fail here.
    shown.ihdr(4, 4, 8, 2).actl(1).fctl(4, 4, 0, 0).idat(rows).iend();
    ASSERT_EQ(readFileFacts(shown.bytes.data(), shown.bytes.size(), f), 0);
    EXPECT_FALSE(f.hidden_default_image);
    EXPECT_EQ(f.frames, 1u);

    PngBuilder still;
    // Without acTL the file counts as one frame, not as zero.
    still.ihdr(4, 4, 8, 2).idat(rows).iend();
    ASSERT_EQ(readFileFacts(still.bytes.data(), still.bytes.size(), f), 0);
    EXPECT_FALSE(f.animated);
    EXPECT_FALSE(f.hidden_default_image);
    EXPECT_EQ(f.frames, 1u);

    // Every cut before IEND is refused, and so is a chunk longer than the file.
    for (std::size_t n = 0; n < still.bytes.size(); ++n)
        EXPECT_EQ(readFileFacts(still.bytes.data(), n, f), 1) << n << " bytes";
    Bytes longer = still.bytes;
    // The length is big-endian and follows the 8-byte signature, so byte 11 is its lowest: IHDR's
    // 13 becomes 200.
    longer[8 + 3] = 200;  // IHDR length
    EXPECT_EQ(readFileFacts(longer.data(), longer.size(), f), 1);
}

// constrainForTarget carries a target's rules over into the job's options. Three targets are
// enough to show a strict set of rules, a partly restricted one and one that leaves these options
// open.
TEST(Targets, TheEncoderKeepsToWhatTheTargetAllows) {
    JobOptions line, signal, discord;
    constrainForTarget(*findTarget("line"), line);
    constrainForTarget(*findTarget("signal"), signal);
    constrainForTarget(*findTarget("discord"), discord);
    // Equality with the two bits shows that no other colour type is left open to the encoder.
    EXPECT_EQ(line.allowed_colour_types, colourTypeBit(2) | colourTypeBit(6));
    // The lower bound of LINE's 5 to 20 frames. Discord has no frame rule and gets 0.
    EXPECT_EQ(line.min_frames, 5u);
    EXPECT_TRUE(line.drop_hidden_default_image);
    EXPECT_FALSE(allowsColourType(signal.allowed_colour_types, 3));
    EXPECT_TRUE(allowsColourType(signal.allowed_colour_types, 0));
    EXPECT_EQ(discord.allowed_colour_types, kAnyColourType);
    EXPECT_EQ(discord.min_frames, 0u);
    EXPECT_FALSE(discord.drop_hidden_default_image);
}

// --max is tried again only where it can make the difference: the size is
// the only rule failed, a few per cent over the limit.
TEST(WhyMaxWouldNotHelp, OnlyASmallGapInTheSizeAlone) {
    const Target& line = *findTarget("line");  // at most 300000 bytes
    // The texts stay empty because the answer depends on the rules, their verdicts, the byte count
    // and the target's limit. The passed Frames rule must not count as an obstacle.
    const std::vector<RuleResult> size_only = {{Rule::Size, false, "", "", "", ""},
                                               {Rule::Frames, true, "", "", "", ""}};
    // Its row is only one byte over the size limit, yet the canvas failure decides: a smaller file
    // would still break the rules.
    const std::vector<RuleResult> canvas_too = {{Rule::Size, false, "", "", "", ""},
                                                {Rule::Canvas, false, "", "", "", ""}};
    // An empty answer means that --max is worth a try. The border is 300000 x 1.06 = 318000 bytes;
    // one byte more is refused, though the rounded figure still reads 6 %. Larger gaps change the
    // wording: 346000 is 15 % over, and 1800000 is given as 6.0 times the limit.
    const struct {
        const std::vector<RuleResult>& rules;
        std::uint64_t bytes;
        const char* want;
    } cases[] = {
        {size_only, 300001, ""},
        {size_only, 318000, ""},  // 6 % over
        {size_only, 318001, "6 % over the size limit, more than --max can save"},
        {size_only, 346000, "15 % over the size limit, more than --max can save"},
        {size_only, 1800000, "6.0 times the size limit, more than --max can save"},
        {canvas_too, 300001, "the canvas rule fails too, which --max cannot fix"},
    };
    for (const auto& c : cases) EXPECT_EQ(whyMaxWouldNotHelp(c.rules, c.bytes, line), c.want) << c.bytes;
}

}  // namespace
}  // namespace kinetrim
