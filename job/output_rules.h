// The rules of what may end up at an output path, as pure decisions that
// the command line and the dialogs share: whether a file already there may
// be replaced, and whether the output is the encoding, a copy of the input
// or nothing (decideOutput). Opening, writing, verifying and committing
// files is the front ends' side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/failure.h"
#include "job/job.h"
#include "job/report.h"

namespace kinetrim {

// What is found at the output path before anything is written.
struct ExistingOutput {
    bool exists = false;
    bool regular = true;            // a regular file (not a folder, a device or a pipe)
    bool null_device = false;       // the system's discard device (/dev/null, NUL)
    bool is_png = false;            // begins with the PNG signature
    bool newer_than_input = false;  // modified after the input was
};

// The system's discard device (/dev/null under any name; NUL on Windows).
bool isNullDevice(const std::filesystem::path& path);

// What is at `output` now; `input` (empty for standard input) tells
// whether it is newer.
ExistingOutput inspectOutput(const std::filesystem::path& input, const std::filesystem::path& output);

struct OverwritePolicy {
    // The path is the one the naming rule gives for this input (beside it
    // or in the output folder), not one named by the user.
    bool named_by_rule = false;
    bool force = false;          // the user said to replace whatever is there
    bool skip_existing = false;  // an output newer than its input is kept, the input skipped
};

enum class OverwriteVerdict {
    Write,     // nothing is there, or what is there may be replaced
    Discard,   // the null device: make (and check) the output, write nothing
    Skip,      // the output is up to date: the input is not optimized
    Refuse,    // a file that is not an earlier output: only force replaces it
    NotAFile,  // a folder, a device or a pipe: never written
};

// A file at the output path is replaced only when it is an earlier output
// of the same input (a PNG at the path the naming rule gives) or when the
// user forces it; anything but a regular file never is, but for the null
// device, which discards. With skip_existing, an existing output newer than
// its input skips the input, before any other rule.
OverwriteVerdict decideOverwrite(const ExistingOutput& existing, const OverwritePolicy& policy) noexcept;

// "the output walk.png exists; --force replaces it": the reason of a refusal,
// with how the front end lets the user override it.
std::string refusedOverwriteText(const std::string& output_name, const std::string& how_to_force);

// Whether the input's own bytes are written instead of the encoding: when
// the encoding is not smaller, unless the input is damaged (its damage would
// be copied with it; the clean re-encoding is written, even when larger).
bool copyInputInstead(std::uint64_t input_bytes, std::uint64_t output_bytes, bool input_damaged) noexcept;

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
    Limit limit = Limit::None;  // the limit a failed job was over
    bool samples_cut = false;   // what is written holds 16-bit samples as 8-bit
};

// Whether an output of `output_bytes` is no smaller than the input.
bool resultNotSmaller(std::uint64_t output_bytes, const InputBytes& input) noexcept;

// Whether the input's own bytes serve instead of an output of
// `output_bytes`: copyInputInstead, and under a target they must pass it as
// they are.
bool inputServesInstead(std::uint64_t output_bytes, const std::vector<std::uint8_t>& input, const Target* target,
                        bool input_damaged);

// The decision for `job` (its output checked in `target` when target.target
// is set), in this order: a failed job fails; in place, a GIF or WebP input
// fails (a PNG would replace a file of another format); in place, a damaged input is
// kept (its damage may hide what only it holds) and so is one whose output
// fails the target; with target_strict an output failing it is not written
// (outside a dry run); in place, a 16-bit input is kept unless allow_8bit;
// an output that is not smaller is, in place, not written (under a target,
// unless the input fails it), elsewhere replaced by the input where that
// serves (inputServesInstead), but for GIF and WebP input, whose conversion
// is written whatever its size.
OutputDecision decideOutput(const JobResult& job, const TargetCheck& target, const OutputRules& rules,
                            const InputBytes& input);

}  // namespace kinetrim
