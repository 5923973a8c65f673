// kinetrim-cli: optimizes PNG and APNG files from the command line.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "cli/inputs.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/run.h"
#include "cli/status_display.h"
#include "core/output_file.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

using namespace kinetrim::cli;

int main(int argc, char** argv) {
    // Before any thread starts: an interrupted run leaves no temporary file.
    kinetrim::removeTempFilesOnSignals();
#ifndef _WIN32
    // A closed standard output is a failed write, reported, not the end.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    CliOptions options;
    const int parsed = parseCommandLine(argc, argv, options, std::cout, std::cerr);
    if (parsed >= 0) return parsed;

    std::vector<FileTask> tasks;
    std::string error;
    if (collectTasks(options, tasks, error) != 0) {
        std::cerr << "kinetrim-cli: " << error << "\n";
        return kExitUsage;
    }
    if (tasks.empty()) {
        if (!options.quiet) std::cerr << "kinetrim-cli: no .png or .apng files found\n";
        return kExitOk;
    }

    const Parallelism parallel =
        shareCores(std::thread::hardware_concurrency(), tasks.size(), options.jobs, options.threads);
    RunSettings settings;
    settings.in_place = options.in_place;
    settings.verify = options.verify;
    settings.dry_run = options.dry_run;
    settings.max_compression = options.max_compression;
    settings.threads = parallel.threads;
    settings.limits.max_pixels = options.max_pixels;
    settings.target = options.target.empty() ? nullptr : findTarget(options.target);
    settings.target_strict = options.target_strict;
    settings.check_only = options.check_only;

    const bool terminal = isatty(1) != 0 && isatty(2) != 0;
    // Standard output may carry the optimized file itself.
    const bool results_on_stderr = options.out == kStandardStream;
    StatusDisplay display(terminal && !options.quiet, tasks.size(), results_on_stderr ? stderr : stdout);
    const std::vector<FileReport> reports =
        runTasks(tasks, settings, parallel.jobs, display, [&](const FileReport& report) {
            if (options.quiet && succeeded(report)) return;
            display.printLine(formatResultLine(report, options.verbose));
            for (const std::string& line : formatTargetLines(report)) display.printLine(line);
            if (options.verbose) {
                const std::string detail = formatDetailLine(report);
                if (!detail.empty()) display.printLine(detail);
            }
        });

    bool all_succeeded = true;
    for (const FileReport& r : reports) all_succeeded = all_succeeded && succeeded(r);
    if (!options.quiet && reports.size() > 1) display.printLine(formatSummary(reports));
    return all_succeeded ? kExitOk : kExitFailed;
}
