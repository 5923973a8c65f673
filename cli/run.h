// Optimizing the files of one command line: each file through the job into
// memory, then checked and written; several files at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/inputs.h"
#include "cli/report.h"
#include "core/animation.h"
#include "core/limits.h"
#include "core/progress.h"
#include "job/job.h"
#include "job/output_rules.h"

namespace kinetrim::cli {

struct RunSettings {
    // The job's options for each file: threads (at least 1), --max,
    // --stream, the kept chunks and the limits. processFile adds the
    // target's constraints and the memory it encodes into.
    JobOptions job;
    OutputRules output;  // in place, dry run, --allow-8bit, --target-strict
    bool verify = false;
    // A platform's rules: the encoding is fitted to them (--max is tried
    // when the output is over the size limit) and the output checked. An
    // output that fails them is still written unless output.target_strict;
    // in place, only an output that passes replaces the input.
    const Target* target = nullptr;
    bool check_only = false;      // the input is checked as it is; nothing is optimized or written
    bool force = false;           // an existing output may be replaced, whatever it is
    bool skip_existing = false;   // an input whose output is newer is skipped
    double deadline_seconds = 0;  // each file's, from when its job starts (0: none)
};

// Optimizes one file. The input is read once, whole, and everything works
// on those bytes: the job, the verification, and the copy of an input whose
// result is not smaller; a file found under a folder is opened from that
// folder without following links. The result is made in memory; nothing is
// written in a dry run, nor to the null device. A file at the output path is
// replaced only as decideOverwrite allows (the task's named_by_rule and the
// settings' force); otherwise the file fails before anything is made, or
// with skip_existing is skipped when its output is newer. Whether the
// result, the input's own bytes as read or nothing is written is
// decideOutput's; this is the file side. What is written goes to a
// temporary file beside the output, made before the work (a place that
// cannot take it fails at once), which replaces the output only when
// complete (and, when verifying, read back and found to display what the
// input does); so a failure leaves no output file and an older file at the
// output path as it was. In place, the temporary file takes the input's
// permissions, owner and modification time, and the input is replaced only
// if the input did not change meanwhile; otherwise its mode is never wider
// than the input's. The input "-" is standard input, read whole; the output
// "-" is standard output, written once the result is complete (and
// verified). A file found under a folder is not written through a symbolic
// link (linkOnOutputPath).
FileReport processFile(const FileTask& task, const RunSettings& settings, ProgressSink& progress);

// Checks an output: `stored` (when set) is read back and must hold exactly
// the `produced` bytes, and those must display the same animation as a
// fresh load of `input` (of `input_bytes` instead, when given: standard
// input, read once), with the same kept chunks (`keep` as for the job),
// and which must have `input_digest` when that is given (see inputDigest).
// With `fit_target`, the input is fitted to it with `fit_steps` and
// `fit_bounds` first, as the job did (verifyFittedOutput). Without
// `same_display` (a lossy output) the produced bytes must show the input's
// frames each of `quality_floor` or more (see verifyMadeOutput). With `frames` the input is those frame
// files, read again. Returns 0, or 1 with `why` set.
int verifyOutput(const std::filesystem::path& input, const std::vector<std::uint8_t>& produced,
                 const std::filesystem::path* stored, std::string& why,
                 const std::vector<std::uint8_t>* input_bytes = nullptr, const Limits& limits = {},
                 ChunkTypeSet keep = kColourChunks, const std::uint64_t* input_digest = nullptr,
                 const Target* fit_target = nullptr, FitSteps fit_steps = 0, bool same_display = true,
                 const FrameFiles* frames = nullptr, FitBounds fit_bounds = {}, std::uint32_t quality_floor = 0);

struct Parallelism {
    unsigned jobs = 1;     // files at once
    unsigned threads = 1;  // for each file
};

// Files at once: `jobs` when given, else as many as the cores hold with
// `threads` each (one per core when `threads` is not given either), never
// more than the files. Threads per file: `threads` when given, else twice
// the cores' share of each file at once, at most every core: a file whose
// frames wait on one long stream leaves its cores to the files beside it.
Parallelism shareCores(unsigned cores, std::size_t files, unsigned jobs, unsigned threads);

// Hands out the progress sink for a file while it runs, and takes it back.
struct ProgressSource {
    virtual ProgressSink& begin(std::size_t index, const FileTask& task) = 0;
    virtual void end(std::size_t index) = 0;

protected:
    ~ProgressSource() = default;
};

// What the files of a run may take in memory together: the estimate of each
// task (estimateJobBytes; none given: 0 each) and the budget they share.
struct MemoryPlan {
    std::vector<std::uint64_t> estimates;
    std::uint64_t budget = UINT64_MAX;
};

// Whether a file estimated at `estimate` bytes may start while `running`
// files estimated at `running_bytes` together run: when nothing runs (so a
// file over the budget runs alone), or when it fits beside them.
bool mayStart(unsigned running, std::uint64_t running_bytes, std::uint64_t estimate, std::uint64_t budget) noexcept;

// Runs every task on up to `jobs` threads. Tasks start in task order, each
// only when mayStart allows it beside those running. `report` is called once
// per task as soon as it finishes (in task order with one job), before
// `progress.end`; calls never overlap. Returns the reports in task order.
std::vector<FileReport> runTasks(const std::vector<FileTask>& tasks, const RunSettings& settings, unsigned jobs,
                                 ProgressSource& progress, const std::function<void(const FileReport&)>& report,
                                 const MemoryPlan& memory = {});

}  // namespace kinetrim::cli
