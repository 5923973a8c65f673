// What ends up on disk after a job, decided in one place for every front
// end: the job's bytes, the input's own bytes, nothing (the input kept), or
// nothing with a failure. The decision reads only what it is given; opening,
// writing, verifying and committing files is the front end's side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/failure.h"
#include "job/job.h"
#include "job/report.h"

namespace kinetrim {

// A run's rules of what may replace what.
struct OutputRules {
    bool in_place = false;       // the output replaces the input
    bool dry_run = false;        // nothing is written
    bool allow_8bit = false;     // in place: a 16-bit input may be replaced by 8-bit samples
    bool target_strict = false;  // an output that fails the target is not written
};

// The input as the decision sees it.
struct InputBytes {
    bool size_known = false;
    std::uint64_t size = 0;
    // The input's bytes. Needed only when the job's output is not smaller
    // (resultNotSmaller); null there when they could not be read, and then
    // `unreadable` says why.
    const std::vector<std::uint8_t>* bytes = nullptr;
    Failure unreadable;
};

enum class OutputAction {
    WriteProduced,  // the job's output
    WriteInput,     // the input's own bytes: the output was not smaller
    Keep,           // in place: the input stays as it is
    Fail,           // nothing is written
};

struct OutputDecision {
    OutputAction action = OutputAction::Fail;
    FileStatus status = FileStatus::Failed;  // Done for the writes; Kept; LoadFailed or Failed
    std::string reason;                      // why it was kept or failed
    Blame blame = Blame::None;
    bool samples_cut = false;  // what is written holds 16-bit samples as 8-bit
};

// Whether an output of `output_bytes` is no smaller than the input.
bool resultNotSmaller(std::uint64_t output_bytes, const InputBytes& input) noexcept;

// Whether the input's own bytes serve instead of an output of
// `output_bytes` that is not smaller: they show what they show, and under a
// target they must pass it as they are.
bool inputServesInstead(std::uint64_t output_bytes, const std::vector<std::uint8_t>& input, const Target* target);

// The decision for `job` (its output checked in `target` when target.target
// is set), in this order: a failed job fails; in place, a damaged input is
// kept (its damage may hide what only it holds) and so is one whose output
// fails the target; with target_strict an output failing it is not written
// (outside a dry run); in place, a 16-bit input is kept unless allow_8bit;
// an output that is not smaller is, in place, not written (under a target,
// unless the input fails it), elsewhere replaced by the input where that
// serves (inputServesInstead).
OutputDecision decideOutput(const JobResult& job, const TargetCheck& target, const OutputRules& rules,
                            const InputBytes& input);

}  // namespace kinetrim
