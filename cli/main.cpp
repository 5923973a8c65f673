// kinetrim-cli: optimizes PNG and APNG files from the command line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include "cli/inputs.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/run.h"
#include "cli/status_display.h"
#include "core/limits.h"
#include "core/output_file.h"
#include "core/wide_text.h"
#include "job/job.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace kinetrim;
using namespace kinetrim::cli;

namespace {

#ifdef _WIN32
// The console's output code page set to UTF-8 for the guard's lifetime (a
// signal's end puts it back too: see reportInterrupted).
struct ConsoleCodePage {
    UINT before = GetConsoleOutputCP();  // 0 without a console
    ConsoleCodePage() {
        if (before != 0) SetConsoleOutputCP(CP_UTF8);
    }
    ~ConsoleCodePage() { restore(); }
    void restore() const {
        if (before != 0) SetConsoleOutputCP(before);
    }
    ConsoleCodePage(const ConsoleCodePage&) = delete;
    ConsoleCodePage& operator=(const ConsoleCodePage&) = delete;
};
#else
struct ConsoleCodePage {
    void restore() const {}
};
#endif

bool isTerminal(int fd) {
#ifdef _WIN32
    // A console: _isatty also says so of NUL, a character device like any.
    DWORD mode = 0;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
#else
    return ::isatty(fd) != 0;
#endif
}

// What finished so far, for the summary a signal prints before the end.
struct RunLog {
    std::mutex lock;
    std::vector<FileReport> finished;
    std::size_t total = 0;
    StatusDisplay* display = nullptr;
    bool summary = true;                       // not with -q or --json
    const ConsoleCodePage* console = nullptr;  // put back on a signal
};

void reportInterrupted(int, void* context) {
    RunLog& log = *static_cast<RunLog*>(context);
    const std::lock_guard<std::mutex> hold(log.lock);
    log.display->stop();
    if (log.summary) log.display->printLine(formatSummary(log.finished, log.total));
    std::fflush(stdout);
    std::fflush(stderr);
    if (log.console != nullptr) log.console->restore();
}

#ifndef _WIN32
// Opens /dev/null for reading as output stream `fd` when that is closed:
// the number is taken, and a write there fails as on the closed stream.
void reserveClosedStream(int fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
    const int opened = open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The arguments as the system holds them (UTF-16), in UTF-8 as the rest
    // of the program takes text; argv would be in the code page, which
    // cannot spell every name.
    std::vector<std::string> utf8_arguments;
    for (const std::wstring& argument : wideArguments()) utf8_arguments.push_back(utf8FromWide(argument));
    std::vector<char*> utf8_argv;
    for (std::string& argument : utf8_arguments) utf8_argv.push_back(argument.data());
    utf8_argv.push_back(nullptr);
    if (!utf8_arguments.empty()) {
        argc = static_cast<int>(utf8_arguments.size());
        argv = utf8_argv.data();
    }
    // What is printed is UTF-8 (names). The console's code page outlives
    // the program, so the one it had is put back at the end.
    const ConsoleCodePage utf8_console;
#endif
    // Before any thread starts: an interrupted run leaves no temporary file.
    kinetrim::removeTempFilesOnSignals();
#ifndef _WIN32
    // A closed standard output is a failed write, reported, not the end.
    std::signal(SIGPIPE, SIG_IGN);
    // A closed standard stream keeps its number taken, so that no file the
    // run opens becomes it; writes to it still fail, and are reported.
    reserveClosedStream(1);
    reserveClosedStream(2);
#endif
    CliOptions options;
    const int parsed = parseCommandLine(argc, argv, options, std::cout, std::cerr, isTerminal(1));
    if (parsed >= 0) return parsed;

    std::vector<FileTask> tasks;
    std::string error;
    FrameFiles frames;
    if (options.frames && collectFrameFiles(options, frames, error) != 0) {
        std::cerr << "kinetrim-cli: " << error << "\n";
        return kExitFailed;
    }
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
    settings.output.in_place = options.in_place;
    settings.output.dry_run = options.dry_run;
    settings.output.allow_8bit = options.allow_8bit;
    settings.output.target_strict = options.target_strict;
    settings.verify = options.verify;
    settings.job.max_compression = options.max_compression;
    settings.job.stream = options.stream;
    settings.job.keep_chunks = keptChunkTypes(options);
    settings.job.threads = parallel.threads;
    settings.job.files_at_once = parallel.jobs;
    settings.job.limits.max_pixels = options.max_pixels;
    settings.job.limits.memory_budget = options.memory_budget;
    settings.target = options.target.empty() ? nullptr : findTarget(options.target);
    settings.job.fit_steps = options.fit_steps;
    settings.check_only = options.check_only;
    settings.force = options.force;
    settings.skip_existing = options.skip_existing;
    settings.deadline_seconds = options.deadline_seconds;
    settings.job.lossy = options.lossy;
    if (options.frames) settings.job.frames = &frames;

    // Files start only while what those running plan for fits the budget:
    // each file's block or, where it streams, what streaming holds,
    // estimated from its header before it is loaded.
    MemoryPlan memory;
    memory.budget = kinetrim::memoryBudgetBytes(settings.job.limits);
    memory.estimates.reserve(tasks.size());
    for (const FileTask& task : tasks)
        memory.estimates.push_back(task.input == kStandardStream || !task.problem.empty() || !task.skipped.empty()
                                       ? 0
                                       : kinetrim::estimateJobBytes(task.input, settings.job));

    const bool terminal = isTerminal(1) && isTerminal(2);
    // Standard output may carry the optimized file itself; failures go to
    // standard error, results and the summary to standard output.
    const bool results_on_stderr = options.out == kStandardStream;
    StatusDisplay display(terminal && !options.quiet, tasks.size(), results_on_stderr ? stderr : stdout);
    RunLog log;
    log.total = tasks.size();
    log.display = &display;
    log.summary = !options.quiet && !options.json;
#ifdef _WIN32
    log.console = &utf8_console;
#endif
    kinetrim::setSignalReport(reportInterrupted, &log);
    const std::vector<FileReport> reports = runTasks(
        tasks, settings, parallel.jobs, display,
        [&](const FileReport& report) {
            // Held while the lines are printed: a signal's summary comes after them.
            const std::lock_guard<std::mutex> hold(log.lock);
            log.finished.push_back(report);
            // A file that could not be made is a failure line; a made one
            // that fails its target is a result, with its verdict.
            const bool failed = report.status == FileStatus::LoadFailed || report.status == FileStatus::Failed;
            if (report.stale_temps_removed != 0 && !options.quiet)
                display.printLine("kinetrim-cli: removed " + std::to_string(report.stale_temps_removed) +
                                      " stale temporary file" + (report.stale_temps_removed > 1 ? "s" : "") + " of " +
                                      displayName(report.output) + " left by a run that was killed",
                                  stderr);
            if (options.json) {
                display.printLine(jsonRecord(report).text(), stdout);
                if (failed) display.printLine(formatResultLine(report, options.verbose), stderr);
                return;
            }
            if (options.quiet && succeeded(report)) return;
            std::FILE* stream = failed || results_on_stderr ? stderr : stdout;
            display.printLine(formatResultLine(report, options.verbose), stream);
            for (const std::string& line : formatTargetLines(report)) display.printLine(line, stream);
            if (options.verbose) {
                const std::string detail = formatDetailLine(report);
                if (!detail.empty()) display.printLine(detail, stream);
            }
        },
        memory);
    kinetrim::setSignalReport(nullptr, nullptr);

    bool all_succeeded = true;
    for (const FileReport& r : reports) all_succeeded = all_succeeded && succeeded(r);
    if (!options.quiet && !options.json && reports.size() > 1) display.printLine(formatSummary(reports));
    // Results that did not reach standard output are a failure of the run.
    errno = 0;
    int lost = std::fflush(stdout) != 0 ? errno : 0;
    if (display.writeError(stdout) != 0) lost = display.writeError(stdout);
    if (lost == 0 && std::ferror(stdout) != 0) lost = EIO;
    if (lost != 0) {
        std::fprintf(stderr, "kinetrim-cli: the results could not be written to standard output: %s\n",
                     std::strerror(lost));
        return kExitFailed;
    }
    return all_succeeded ? kExitOk : kExitFailed;
}
