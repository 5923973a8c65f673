// What happened to each file, and the lines that tell the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/targets.h"
#include "job/job.h"

namespace kinetrim::cli {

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
    double seconds = 0;         // from the file's start to its report
    JobResult job;
    TargetCheck target;
};

// Done or kept, and passing the target when there is one.
bool succeeded(const FileReport& report);

// "input damaged: 2 chunk CRCs wrong, data after IEND"; empty for an intact input.
std::string damageText(const InputDamage& damage);

// "-78.8 %": the change from `before` to `after` in per cent of `before`,
// rounded to one decimal, with its sign; "0.0 %" for no change.
std::string percentChange(std::uint64_t before, std::uint64_t after);

// One line per file: the input, the output, the bytes before and after,
// the change, and "Done" (with what the output does not keep of the input,
// or that it is a copy of it) or the error text with its reason. Names are
// printed with control characters escaped.
std::string formatResultLine(const FileReport& report, bool verbose);

// A file name for a terminal line: control characters (C0, DEL and C1) and
// bytes that are not UTF-8 written as \n, \t, \r or \xHH, so that a name can
// neither move the cursor nor forge a line.
std::string displayName(const std::filesystem::path& path);

// With a target: the verdict ("  line: passes (LINE animated sticker)" or
// "  line: fails 2 of 8 rules (...)") and a line for each failed rule, with
// what was measured, the limit and what would fix it. Empty without a
// target or when nothing could be checked.
std::vector<std::string> formatTargetLines(const FileReport& report);

// The file's report as one JSON object for --json: input, output, status
// ("done", "kept", "failed", "skipped"), bytes_in, bytes_out, reason, blame,
// frames_in, frames_out, colour_type_in, colour_type_out, bit_depth_in,
// bit_depth_out, seconds, and damage when the input was damaged. With --max
// also max_family ("reencoded", "input_structure"), structure_required,
// default_bytes, max_saved_bytes (negative when --max wrote more, to stay
// exact) and reencoded_bytes and structure_bytes when both were made. A
// value not known is null. Other reports add their fields here.
JsonObject jsonRecord(const FileReport& report);

// The canvas, frames and colour types of a loaded file, for -v.
std::string formatDetailLine(const FileReport& report);

// "3 files: 2 done, 1 failed; 5000 -> 3000 bytes (-40.0 %)": the sizes of
// the files that succeeded, as they now are on disk (a kept input counts
// with its own size).
std::string formatSummary(const std::vector<FileReport>& reports);

}  // namespace kinetrim::cli
