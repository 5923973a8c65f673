/*
 * Feeds decideOutput a table of finished jobs and compares the action, status, reason, blame and
 * samples_cut it returns. Each row gives a job, an output size, a target check, the rules and the
 * state of the input as short codes; the loop turns them into a JobResult, a TargetCheck and an
 * InputBytes. One small PNG is both the input and the yardstick: the output sizes and the tight
 * size limit are set relative to its length, so the rows hold whatever that length is.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/output_rules.h"
#include "tests/support/png_builder.h"

namespace kinetrim {
namespace {

using testing::Bytes;
using testing::PngBuilder;

// A target with no rules but a size limit: a small PNG passes it as it is
// unless the limit is below its size.
Target sizeOnly(std::uint64_t max_bytes) {
    // The braces fill Target by position, so they must follow the order of its fields. A limit of
    // 0 means no limit: the Passes rows are built with it and expect the input to pass.
    return Target{"test", "Test", "test target", "", max_bytes, 0, 0, 0, {}, 0, 0, 0, 0, false, 0, 0,
                  0,      true,   kAnyColourType};
}

TEST(DecideOutput, EachRuleInItsOrder) {
    const Bytes png = PngBuilder().ihdr(2, 2, 8, 2).idat(testing::imageData(Bytes(12, 9), 6)).iend().bytes;
    // The input passes roomy and is one byte too large for tight, so a row can pair a passing
    // output with a failing input.
    const Target roomy = sizeOnly(0), tight = sizeOnly(png.size() - 1);
    const std::uint64_t in = png.size();

    // Only Load and Write end without an output; Damaged and Sixteen are finished jobs with a CRC
    // error or a 16-bit input.
    enum Job { Done, Load, Write, Damaged, Sixteen };
    enum Check { NoTarget, Passes, Fails, InputFailsIt };
    enum Input { Readable, Unreadable, Unknown };
    using enum OutputAction;
    const struct {
        const char* name;
        Job job;
        // in - 1 is smaller, in and in + 5 are not. An equal size brings no gain, so the input
        // wins the tie unless another rule steps in.
        std::uint64_t out;  // the job's output size
        Check check;
        // Filled by position: in place, dry run, 8-bit allowed, strict. So {false, true, false,
        // true} is a strict dry run.
        OutputRules rules;
        Input input;
        OutputAction action;
        FileStatus status;
        const char* reason;
        Blame blame;
        // True only in the rows where a 16-bit input is replaced by the produced file; a row that
        // keeps or copies the input loses no samples.
        bool samples_cut;
    } cases[] = {
        // clang-format off
        {"smaller", Done, in - 1, NoTarget, {}, Readable, WriteProduced, FileStatus::Done, "", Blame::None, false},
        {"load failed", Load, 0, NoTarget, {}, Readable, Fail, FileStatus::LoadFailed, "not a PNG file",
         Blame::BadFile, false},
        {"write failed", Write, 0, NoTarget, {}, Readable, Fail, FileStatus::Failed, "disk full", Blame::CannotWrite,
         false},
        {"damaged, in place", Damaged, in - 1, NoTarget, {true}, Readable, Keep, FileStatus::Kept,
         "input damaged: 1 chunk CRC wrong", Blame::BadFile, false},
        {"damaged, elsewhere", Damaged, in - 1, NoTarget, {}, Readable, WriteProduced, FileStatus::Done, "",
         Blame::None, false},
        {"damaged, not smaller, elsewhere", Damaged, in + 5, NoTarget, {}, Readable, WriteProduced, FileStatus::Done,
         "", Blame::None, false},
        {"fails the target, in place", Done, in - 1, Fails, {true}, Readable, Keep, FileStatus::Kept,
         "fails the test rules", Blame::None, false},
        {"fails the target, strict", Done, in - 1, Fails, {false, false, false, true}, Readable, Fail,
         FileStatus::Failed, "fails the test rules; nothing written", Blame::OverLimits, false},
        {"fails the target, strict dry run", Done, in - 1, Fails, {false, true, false, true}, Readable, WriteProduced,
         FileStatus::Done, "", Blame::None, false},
        {"fails the target, not strict", Done, in - 1, Fails, {}, Readable, WriteProduced, FileStatus::Done, "",
         Blame::None, false},
        {"16-bit in place", Sixteen, in - 1, NoTarget, {true}, Readable, Keep, FileStatus::Kept,
         "16-bit input; --allow-8bit replaces it with 8-bit samples", Blame::None, false},
        {"16-bit in place, allowed", Sixteen, in - 1, NoTarget, {true, false, true}, Readable, WriteProduced,
         FileStatus::Done, "", Blame::None, true},
        {"16-bit elsewhere", Sixteen, in - 1, NoTarget, {}, Readable, WriteProduced, FileStatus::Done, "",
         Blame::None, true},
        {"16-bit not smaller", Sixteen, in, NoTarget, {}, Readable, WriteInput, FileStatus::Done, "", Blame::None,
         false},
        {"not smaller, in place", Done, in, NoTarget, {true}, Readable, Keep, FileStatus::Kept, "not smaller",
         Blame::None, false},
        {"not smaller, in place, input passes", Done, in, Passes, {true}, Readable, Keep, FileStatus::Kept,
         "not smaller", Blame::None, false},
        {"not smaller, in place, input fails the target", Done, in + 5, InputFailsIt, {true}, Readable, WriteProduced,
         FileStatus::Done, "", Blame::None, false},
        {"not smaller, in place, unreadable", Done, in, Passes, {true}, Unreadable, WriteProduced, FileStatus::Done,
         "", Blame::None, false},
        {"not smaller", Done, in, NoTarget, {}, Readable, WriteInput, FileStatus::Done, "", Blame::None, false},
        {"larger, input passes", Done, in + 5, Passes, {}, Readable, WriteInput, FileStatus::Done, "", Blame::None,
         false},
        {"larger, input fails the target", Done, in + 5, InputFailsIt, {}, Readable, WriteProduced, FileStatus::Done,
         "", Blame::None, false},
        {"not smaller, unreadable", Done, in, NoTarget, {}, Unreadable, Fail, FileStatus::Failed,
         "cannot read the input: gone", Blame::CannotRead, false},
        {"input size unknown", Done, in, NoTarget, {}, Unknown, WriteProduced, FileStatus::Done, "", Blame::None,
         false},
        // clang-format on
    };
    for (const auto& c : cases) {
        JobResult job;
        job.outcome = c.job == Load    ? JobOutcome::LoadFailed
                      : c.job == Write ? JobOutcome::WriteFailed
                                       : JobOutcome::Done;
        if (c.job == Load) setFailure(job.failure, Blame::BadFile, "not a PNG file");
        if (c.job == Write) setFailure(job.failure, Blame::CannotWrite, "disk full");
        if (c.job == Damaged) job.damage.crc_mismatches = 1;
        job.input_bit_depth = c.job == Sixteen ? 16 : 8;
        job.output_bytes = c.out;
        TargetCheck check;
        if (c.check != NoTarget) {
            check.target = c.check == InputFailsIt ? &tight : &roomy;
            // This flag alone tells how the output fared: in the InputFailsIt rows in + 5 bytes
            // count as passing though tight allows in - 1. Whether the input passes is left for
            // decideOutput to find out.
            check.checked = c.check != Fails;
        }
        InputBytes input;
        // The size is filled in even when unknown, so the Unknown row shows that size_known
        // decides: its output is not smaller, yet it is written.
        input.size_known = c.input != Unknown;
        input.size = in;
        if (c.input == Readable) input.bytes = &png;
        // Without the in-place rule this text becomes the reason, since the input cannot be
        // copied; in place the produced file is written instead.
        if (c.input == Unreadable) setFailure(input.unreadable, Blame::CannotRead, "cannot read the input: gone");

        const OutputDecision d = decideOutput(job, check, c.rules, input);
        EXPECT_EQ(d.action, c.action) << c.name;
        EXPECT_EQ(d.status, c.status) << c.name;
        EXPECT_EQ(d.reason, c.reason) << c.name;
        EXPECT_EQ(d.blame, c.blame) << c.name;
        EXPECT_EQ(d.samples_cut, c.samples_cut) << c.name;
    }
}

}  // namespace
}  // namespace kinetrim
