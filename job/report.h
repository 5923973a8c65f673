// What happened to one file, as the front ends report it: the record a
// run fills, the check against a target, and the JSON object --json and the
// library both write from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/failure.h"
#include "job/job.h"
#include "job/json.h"
#include "job/targets.h"

namespace kinetrim {

enum class FileStatus {
    Done,        // the output was written (or, in a dry run, made in memory)
    Kept,        // in place: the result was not smaller, the input stays
    LoadFailed,  // "Error while loading Input file"
    Failed,      // "Error": the output could not be made, written or verified
    Skipped,     // found under a folder but not taken (a symbolic link)
};

// The check of one file against a target: of its output, or with
// --check-only of the input as it is.
struct TargetCheck {
    const Target* target = nullptr;  // null: no target was given
    bool checked = false;            // the rules were checked (the file could be made or read)
    bool input_as_is = false;        // --check-only
    bool after_max = false;          // --max was tried because the default output was over the size limit
    // Why --max was not tried although the size failed ("2.1 times the size
    // limit, more than --max can save"); empty when it was or was not needed.
    std::string max_not_tried;
    bool max_too_far = false;  // the size alone failed, too far over for --max: it is not proposed
    std::vector<RuleResult> rules;

    bool failed() const { return target != nullptr && (!checked || !allPassed(rules)); }
};

struct FileReport {
    std::filesystem::path input, output;
    bool in_place = false;
    bool dry_run = false;
    bool verified = false;
    FileStatus status = FileStatus::Failed;
    bool input_size_known = false;
    std::uint64_t input_bytes = 0;
    bool output_size_known = false;
    std::uint64_t output_bytes = 0;   // of the optimized result
    std::uint64_t default_bytes = 0;  // what it would be without --max
    bool max_compression = false;
    bool input_copied = false;  // the result was not smaller: the output is the input's bytes
    bool samples_cut = false;   // the output holds 16-bit samples as 8-bit
    // Temporary files of this output left by killed runs, removed before it was written.
    std::size_t stale_temps_removed = 0;
    std::string reason;         // why it failed or was kept
    Blame blame = Blame::None;  // who is to blame for a failure
    Limit limit = Limit::None;  // with Blame::OverLimits, the limit it was over when one of the Limits
    double seconds = 0;         // from the file's start to its report
    JobResult job;
    TargetCheck target;
    bool fitted = false;  // --fit was asked for: job.fit says what changed
};

// Done or kept, and passing the target when there is one.
bool succeeded(const FileReport& report);

// "input damaged: 2 chunk CRCs wrong, data after IEND"; empty for an intact input.
std::string damageText(const InputDamage& damage);

// The file's report as one JSON object, as --json writes it and the library
// returns it: input, output (null when the record has no paths), status
// ("done", "kept", "failed", "skipped"), bytes_in, bytes_out, reason, blame,
// frames_in, frames_out, colour_type_in, colour_type_out, bit_depth_in,
// bit_depth_out (of the file written: a copy's are the input's; a still is 1
// frame), copied (the output is the input's bytes), verified, seconds, and
// damage when the input was damaged. With --max
// also max_family ("reencoded", "input_structure"), structure_required,
// default_bytes, max_saved_bytes (negative when --max wrote more, to stay
// exact) and reencoded_bytes and structure_bytes when both were made. A
// value not known is null. With --fit, fit: what each step that ran changed,
// as {"step": "plays", "change": "plays forever -> 4"} in the order they
// ran. With lossy output asked for, lossy ("mapped", "few_colours",
// "lossless_fits", "floor_unmet"), colors (of the palette, or of the input
// with few colours) and quality_min and quality_mean (0-100, of the worst
// frame and over the frames; with floor_unmet of the closest result). Other
// reports add their fields here.
JsonObject jsonRecord(const FileReport& report);

// "1 frame", "3 frames".
std::string plural(std::size_t n, const char* one, const char* many);

// What the encoder must keep to for the target to pass where a lossless
// change can make it: its colour types, its minimum frame count, no hidden
// default image.
void constrainForTarget(const Target& target, JobOptions& options);

// Checks `bytes`, a whole file, against check.target: sets checked and rules.
void checkTargetBytes(TargetCheck& check, const std::vector<std::uint8_t>& bytes);

// Whether a file of these bytes passes the target as it is.
bool passesAsItIs(const std::vector<std::uint8_t>& bytes, const Target& target);

// The output's size over the limit that the stronger encoders may still
// bring under it: they save a few per cent over the default.
inline constexpr std::uint64_t kMaxPlausibleGapPercent = 6;

// Whether an output of `bytes` that failed `rules` of `target` is worth
// encoding again with max compression: only when the size is the one rule
// that failed and at most kMaxPlausibleGapPercent over the limit. Returns empty when
// it is, else why not.
std::string whyMaxWouldNotHelp(const std::vector<RuleResult>& rules, std::uint64_t bytes, const Target& target);

// Runs the job into `bytes` (options.memory_output is replaced) and fills
// report.job, default_bytes, max_compression and, when the job is done,
// output_bytes. With report.target.target set the encoding keeps to that
// target (constrainForTarget) and its output is checked against it; when
// that output is over the size limit and max compression was not asked for,
// the stronger encoders are tried too, when whyMaxWouldNotHelp allows, and
// their output kept unless larger (target.after_max; else
// target.max_not_tried says why not). Returns the job's outcome; a failure is in
// report.job.failure, and report.status is left to the caller.
JobOutcome encodeToMemory(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                          JobOptions options, ProgressSink& progress, std::vector<std::uint8_t>& bytes,
                          FileReport& report);

// The input's own bytes (the whole input file) become the output:
// report.input_copied, output_bytes, and the target checked again.
void takeInputBytes(const std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& bytes, FileReport& report);

}  // namespace kinetrim
