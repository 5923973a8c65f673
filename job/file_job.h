// One input file to one output file as the dialogs run it: the job's output
// made in memory, decided as the command line decides it (decideOutput: an
// output that is not smaller is the input's own bytes, unless the input is
// damaged), and only then written, through a temporary file.
#pragma once

#include <filesystem>

#include "core/progress.h"
#include "job/job.h"
#include "job/report.h"

namespace kinetrim {

// Runs the job on `input` with `progress` and `hooks` (the dialog's texts:
// "Done" or "Error", the load warning), then writes what decideOutput says
// to `output`. The job's "Done" is said only once the file is in place;
// a write that fails says "Error". The job stops, writing nothing, once
// `hooks.cancelFlag()` is set (unless `options` has a cancel flag of its own). Returns the report (status, sizes,
// input_copied, reason).
FileReport optimizeFile(const std::filesystem::path& input, const std::filesystem::path& output, ProgressSink& progress,
                        JobHooks& hooks, const JobOptions& options = {});

// "350 KB": whole units of 1024 for `decimals` 0, one decimal for 1 ("350.5
// KB"); sizes below 1024 in bytes ("190 bytes", "1 byte").
std::string humanSize(std::uint64_t bytes, unsigned decimals = 1);

}  // namespace kinetrim
