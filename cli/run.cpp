#include "cli/run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/output_file.h"
#include "job/fit.h"
#include "job/output_rules.h"
#include "job/verify.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kinetrim::cli {

namespace fs = std::filesystem;

namespace {

// Reads at most `limit` bytes of what is stored at `path`. Devices and pipes
// are read without waiting, so that reading back never blocks.
int readBack(const fs::path& path, std::size_t limit, std::vector<std::uint8_t>& out) {
    out.clear();
#ifdef _WIN32
    std::FILE* f = openFile(path, "rb");
    if (f == nullptr) return 1;
    std::uint8_t buffer[65536];
    std::size_t n = 0;
    while (out.size() < limit && (n = std::fread(buffer, 1, std::min(sizeof buffer, limit - out.size()), f)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return 0;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 1;
    std::uint8_t buffer[65536];
    // The cap shrinks with each round: for a limit of 70000, the first read asks for 65536 bytes
    // and, if filled, the next for 4464. A read error also ends the loop with 0 returned; the
    // caller notices because the bytes then differ from what was written.
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
        if (n <= 0) break;  // end, nothing more without waiting, or an error
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    return 0;
#endif
}

// What must not change about a file replaced in place.
struct InputState {
#ifdef _WIN32
    fs::perms permissions = fs::perms::none;
    fs::file_time_type modified;
    std::uintmax_t size = 0;
#else
    struct stat st = {};
#endif
};

// Follows links and, on POSIX systems, accepts a regular file only. processFile() calls it before
// the job reads the input and again just before the commit.
int captureInputState(const fs::path& path, InputState& state) {
#ifdef _WIN32
    std::error_code ec;
    state.permissions = fs::status(path, ec).permissions();
    if (ec) return 1;
    state.modified = fs::last_write_time(path, ec);
    if (ec) return 1;
    state.size = fs::file_size(path, ec);
    return ec ? 1 : 0;
#else
    return ::stat(path.c_str(), &state.st) == 0 && S_ISREG(state.st.st_mode) ? 0 : 1;
#endif
}

// Permissions and owner are not compared, so changing them alone does not count as a changed
// input.
bool sameInputState(const InputState& a, const InputState& b) {
#ifdef _WIN32
    return a.size == b.size && a.modified == b.modified;
#else
    // Device and inode notice another file moved to the same path; size and the modification time
    // to the nanosecond notice a rewrite.
    return a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino && a.st.st_size == b.st.st_size &&
           a.st.st_mtim.tv_sec == b.st.st_mtim.tv_sec && a.st.st_mtim.tv_nsec == b.st.st_mtim.tv_nsec;
#endif
}

// Gives the written (and flushed) replacement the input's owner, permissions
// and modification time. The owner is kept where the system allows it.
int copyInputState(OutputFile& output, const InputState& state) {
#ifdef _WIN32
    std::error_code ec;
    fs::permissions(output.temp_path, state.permissions, ec);
    if (ec) return 1;
    fs::last_write_time(output.temp_path, state.modified, ec);
    return ec ? 1 : 0;
#else
    // Works on the open descriptor, so it reaches the file that was written whatever its name. A
    // refused change of owner is fatal only for root; other users usually may not give files away,
    // and go on with their own ownership.
    const int fd = ::fileno(output.file);
    // The owner first: changing it may clear set-user-ID bits.
    if (::fchown(fd, state.st.st_uid, state.st.st_gid) != 0 && ::geteuid() == 0) return 1;
    // The mask keeps the permission, set-ID and sticky bits and drops the file type, which fchmod
    // does not take.
    if (::fchmod(fd, state.st.st_mode & 07777) != 0) return 1;
    // Times come last, and the data must be flushed before this call, because a later write would
    // set the modification time anew.
    const struct timespec times[2] = {state.st.st_atim, state.st.st_mtim};
    return ::futimens(fd, times) == 0 ? 0 : 1;
#endif
}

int readStandardInput(std::vector<std::uint8_t>& out) {
#ifdef _WIN32
    // In text mode Windows would turn CR LF into LF and take Ctrl-Z for the end, which corrupts
    // image data.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::uint8_t buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) out.insert(out.end(), buffer, buffer + n);
    // fread returns 0 at the end as well as on an error, so only ferror tells a complete input
    // from one cut short.
    return std::ferror(stdin) != 0 ? 1 : 0;
}

int writeStandardOutput(const std::vector<std::uint8_t>& bytes) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // Empty data counts as written without calling fwrite, as data() may be null then.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    // The flush brings out errors that buffering has put off, such as a full disk.
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

// equivalent() compares the files themselves, so links and different spellings of one path match.
// An output that does not exist yet cannot be the input, and an error counts as not the same.
bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

// The whole input at `path` (standard input for "-"), or 1 with `failure`
// set; a file found under the folder `below` is opened from it without
// following links. `mode`, when given, receives the file's permissions.
int readWholeFile(const fs::path& path, std::vector<std::uint8_t>& out, Failure& failure, const fs::path& below = {},
                  unsigned* mode = nullptr) {
    if (path == kStandardStream) {
        if (readStandardInput(out) == 0) return 0;
        setFailure(failure, Blame::CannotRead, "standard input cannot be read");
        return 1;
    }
    std::FILE* f = nullptr;
    std::uint64_t size = 0;
    if (openInputFile(path, f, size, failure, below) != 0) return 1;
#ifndef _WIN32
    struct stat st = {};
    if (mode != nullptr && ::fstat(::fileno(f), &st) == 0) *mode = static_cast<unsigned>(st.st_mode) & 0777u;
#else
    (void)mode;
#endif
    out.clear();
    std::uint8_t buffer[65536];
    std::size_t n = 0;
    errno = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    const bool failed = std::ferror(f) != 0;
    if (failed) setSystemFailure(failure, Blame::CannotRead, "cannot read the input", errno != 0 ? errno : EIO);
    std::fclose(f);
    return failed ? 1 : 0;
}

// An output is readable by no more than its input: the new file keeps only
// the permissions that the input has too.
void narrowMode(const OutputFile& output, unsigned input_mode) {
#ifndef _WIN32
    struct stat st = {};
    const int fd = ::fileno(output.file);
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0777u & ~input_mode) != 0)
        ::fchmod(fd, static_cast<mode_t>(st.st_mode & 0777u & input_mode));
#else
    (void)output;
    (void)input_mode;
#endif
}

// --check-only: the input as it is, loaded once to know that it is whole.
FileReport checkInput(const FileTask& task, FileReport report) {
    report.target.input_as_is = true;
    std::vector<std::uint8_t> bytes;
    Failure failure;
    if (readWholeFile(task.input, bytes, failure, task.walked) != 0) {
        report.status = FileStatus::LoadFailed;
        report.blame = failure.blame;
        report.limit = failure.limit;
        report.reason = std::string(failure.description());
        return report;
    }
    report.input_bytes = bytes.size();
    report.input_size_known = true;
    if (checkLoads(bytes.data(), bytes.size(), failure) != 0) {
        report.status = FileStatus::LoadFailed;
        report.blame = failure.blame;
        report.limit = failure.limit;
        report.reason = std::string(failure.description());
        return report;
    }
    checkTargetBytes(report.target, bytes);
    report.status = FileStatus::Done;
    return report;
}

}  // namespace

int verifyOutput(const fs::path& input, const std::vector<std::uint8_t>& produced, const fs::path* stored,
                 std::string& why, const std::vector<std::uint8_t>* input_bytes, const Limits& limits,
                 ChunkTypeSet keep, const std::uint64_t* input_digest, const Target* fit_target, FitSteps fit_steps,
                 bool same_display, const FrameFiles* frames, FitBounds fit_bounds, std::uint32_t quality_floor) {
    if (stored != nullptr) {
        std::vector<std::uint8_t> back;
        if (readBack(*stored, produced.size() + 1, back) != 0) {
            why = "the output cannot be read back";
            return 1;
        }
        if (back != produced) {
            why = "the output as stored differs from what was written";
            return 1;
        }
    }
    // Frames from files are read again, whole frames compared.
    if (frames != nullptr && same_display)
        return kinetrim::verifyOutput(*frames, produced.data(), produced.size(), why, limits);
    if (frames != nullptr && (fit_target == nullptr || fit_steps == 0))
        return verifyLossyOutput(*frames, produced.data(), produced.size(), quality_floor, why, limits);
    return verifyMadeOutput(input, input_bytes, produced.data(), produced.size(), why, limits, keep, input_digest,
                            fit_target, fit_steps, same_display, fit_bounds, quality_floor);
}

FileReport processFile(const FileTask& task, const RunSettings& settings, ProgressSink& progress) {
    FileReport report;
    report.input = task.input;
    report.output = task.output;
    report.in_place = settings.output.in_place;
    report.dry_run = settings.output.dry_run;
    report.max_compression = settings.job.max_compression;
    report.target.target = settings.target;
    auto fail = [&](FileStatus status, std::string reason, Blame blame = Blame::BadFile, Limit limit = Limit::None) {
        report.status = status;
        report.blame = blame;
        report.limit = limit;
        report.reason = std::move(reason);
        return report;
    };
    auto failWith = [&](FileStatus status, const Failure& failure) {
        return fail(status, std::string(failure.description()), failure.blame, failure.limit);
    };
    if (!task.skipped.empty()) return fail(FileStatus::Skipped, task.skipped, Blame::None);
    if (!task.problem.empty()) return fail(FileStatus::LoadFailed, task.problem, Blame::CannotRead);
    if (settings.check_only && settings.target != nullptr) {
        report.in_place = report.dry_run = false;
        return checkInput(task, report);
    }

    std::error_code ec;
    const bool from_stdin = task.input == kStandardStream;
    const bool to_stdout = task.output == kStandardStream;
    std::vector<std::uint8_t> input_data;
    if (from_stdin) {
        if (readStandardInput(input_data) != 0)
            return fail(FileStatus::LoadFailed, "standard input cannot be read", Blame::CannotRead);
        report.input_bytes = input_data.size();
        report.input_size_known = true;
    } else if (settings.job.frames != nullptr) {
        // The frames' files together.
        report.input_size_known = true;
        for (const fs::path& frame : settings.job.frames->files) {
            report.input_bytes += fs::file_size(frame, ec);
            report.input_size_known = report.input_size_known && !ec;
        }
    } else {
        report.input_bytes = fs::file_size(task.input, ec);
        report.input_size_known = !ec;
    }
    if (!settings.output.in_place && !settings.output.dry_run && !from_stdin && !to_stdout &&
        sameFile(task.input, task.output))
        return fail(FileStatus::Failed, "the output is the input file; use --in-place to replace it",
                    Blame::CannotWrite);
    bool discard = false;
    if (!to_stdout && !settings.output.in_place) {
        const std::string link = settings.output.dry_run ? std::string() : linkOnOutputPath(task);
        if (!link.empty()) return fail(FileStatus::Failed, link, Blame::CannotWrite);
        const OverwritePolicy policy{task.named_by_rule, settings.force, settings.skip_existing};
        switch (decideOverwrite(inspectOutput(from_stdin ? fs::path() : task.input, task.output), policy)) {
            case OverwriteVerdict::Write:
                break;
            case OverwriteVerdict::Discard:
                discard = true;
                break;
            case OverwriteVerdict::Skip:
                return fail(FileStatus::Skipped, "the output " + displayName(task.output) + " is newer", Blame::None);
            case OverwriteVerdict::Refuse:
                return fail(FileStatus::Failed, refusedOverwriteText(displayName(task.output), "--force"),
                            Blame::CannotWrite);
            case OverwriteVerdict::NotAFile:
                // A pipe may wait forever for a reader.
                return fail(FileStatus::Failed, "the output is not a regular file", Blame::CannotWrite);
        }
    }

    // In place, a link stays a link: the file it points to is replaced.
    fs::path target = task.output;
    InputState before;
    if (settings.output.in_place && !settings.output.dry_run &&
        fs::exists(task.input, ec)) {  // else the load tells why
        target = fs::weakly_canonical(task.input, ec);
        if (ec || captureInputState(target, before) != 0)
            return fail(FileStatus::Failed, "not a regular file that can be replaced", Blame::CannotWrite);
    }

    // The input is read once, here (after its state was taken for a
    // replacement): the job, the verification and a copy of an input that
    // stays the smaller file all take these bytes, so a file changed
    // meanwhile cannot slip in.
    unsigned input_mode = 0777;
    if (!from_stdin && settings.job.frames == nullptr) {
        Failure unread;
        if (readWholeFile(task.input, input_data, unread, task.walked, &input_mode) != 0)
            return failWith(FileStatus::LoadFailed, unread);
        report.input_bytes = input_data.size();
        report.input_size_known = true;
    }

    // The output's place is taken before the work: one that cannot take a
    // file fails now, not after minutes of optimizing.
    OutputFile output;
    if (!settings.output.dry_run && !to_stdout && !discard) {
        Failure failure;
        // Missing --dir folders are made by the commit, so a failure leaves none.
        if (openOutputFile(output, target, true, &failure) != 0) return failWith(FileStatus::Failed, failure);
        report.stale_temps_removed = output.stale_removed;
        // In place the input's own permissions follow (copyInputState).
        if (!settings.output.in_place) narrowMode(output, input_mode);
    }

    std::vector<std::uint8_t> bytes;
    JobOptions options = settings.job;
    options.memory_input = &input_data;
    setDeadline(options.limits, settings.deadline_seconds);
    encodeToMemory(task.input, task.output, options, progress, bytes, report);

    // The input's own bytes, where an output that is not smaller may give
    // way to them.
    InputBytes input;
    input.size_known = report.input_size_known;
    input.size = report.input_bytes;
    input.bytes = &input_data;  // as read at the start, whatever the file holds now
    const OutputDecision decision = decideOutput(report.job, report.target, settings.output, input);
    if (decision.action == OutputAction::Fail || decision.action == OutputAction::Keep)
        return fail(decision.status, decision.reason, decision.blame, decision.limit);
    if (decision.action == OutputAction::WriteInput) takeInputBytes(*input.bytes, bytes, report);
    report.samples_cut = decision.samples_cut;
    const bool verify = settings.verify || settings.output.in_place;
    const bool same_display = !report.job.lossy.mapped || report.input_copied;
    std::string why;

    const std::vector<std::uint8_t>* const reread = &input_data;
    if (settings.output.dry_run || to_stdout || discard) {
        if (verify &&
            verifyOutput(task.input, bytes, nullptr, why, reread, settings.job.limits, settings.job.keep_chunks,
                         &report.job.input_digest, settings.target, settings.job.fit_steps, same_display,
                         settings.job.frames, report.job.fit_bounds, settings.job.lossy.floor) != 0)
            return fail(FileStatus::Failed, why, Blame::Internal);
        report.verified = verify;
        errno = 0;
        if (to_stdout && !settings.output.dry_run && writeStandardOutput(bytes) != 0)
            return fail(FileStatus::Failed,
                        std::string("cannot write the output: ") + std::strerror(errno != 0 ? errno : EIO),
                        Blame::CannotWrite);
        report.status = FileStatus::Done;
        return report;
    }

    Failure failure;
    errno = 0;
    bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), output.file) == bytes.size();
    written = written && std::fflush(output.file) == 0 && std::ferror(output.file) == 0;
    if (!written) {
        setSystemFailure(failure, Blame::CannotWrite, "cannot write the output", errno != 0 ? errno : EIO);
        return failWith(FileStatus::Failed, failure);
    }
    if (settings.output.in_place && copyInputState(output, before) != 0)
        return fail(FileStatus::Failed, "the input's permissions and time cannot be kept", Blame::CannotWrite);
    if (verify) {
        const fs::path stored = output.temp_path.empty() ? output.final_path : output.temp_path;
        if (verifyOutput(task.input, bytes, &stored, why, reread, settings.job.limits, settings.job.keep_chunks,
                         &report.job.input_digest, settings.target, settings.job.fit_steps, same_display,
                         settings.job.frames, report.job.fit_bounds, settings.job.lossy.floor) != 0)
            return fail(FileStatus::Failed, why, Blame::Internal);
        report.verified = true;
    }
    InputState now;
    if (settings.output.in_place && (captureInputState(target, now) != 0 || !sameInputState(before, now)))
        return fail(FileStatus::Failed, "the input changed while it was optimized", Blame::CannotWrite);
    if (commitOutputFile(output, true, &failure) != 0) return failWith(FileStatus::Failed, failure);
    report.status = FileStatus::Done;
    return report;
}

Parallelism shareCores(unsigned cores, std::size_t files, unsigned jobs, unsigned threads) {
    if (cores == 0) cores = 1;
    Parallelism p;
    // Without -j, files at once fill the cores that -t leaves.
    const std::size_t wanted = jobs != 0 ? jobs : threads != 0 ? std::max(1u, cores / threads) : cores;
    p.jobs = static_cast<unsigned>(std::max<std::size_t>(1, std::min(wanted, files)));
    // Twice the share: while one file's workers wait (on its last long
    // stream, say) the others' take the cores, and work never waits for a
    // file to end; more threads than that would only contend.
    p.threads = threads != 0 ? threads : std::min(cores, 2 * std::max(1u, cores / p.jobs));
    return p;
}

// With a budget of 100 and 60 in use, an estimate of 40 may start and 50 must wait. When nothing
// runs, any task may start, or one larger than the budget would wait forever. Testing
// running_bytes first keeps the unsigned subtraction from wrapping.
bool mayStart(unsigned running, std::uint64_t running_bytes, std::uint64_t estimate, std::uint64_t budget) noexcept {
    return running == 0 || (running_bytes <= budget && estimate <= budget - running_bytes);
}

std::vector<FileReport> runTasks(const std::vector<FileTask>& tasks, const RunSettings& settings, unsigned jobs,
                                 ProgressSource& progress, const std::function<void(const FileReport&)>& report,
                                 const MemoryPlan& memory) {
    std::vector<std::optional<FileReport>> done(tasks.size());
    std::mutex lock;
    std::condition_variable gate;
    std::size_t next = 0;     // the next task a worker takes
    std::size_t started = 0;  // tasks started, all before `next`
    unsigned running = 0;
    std::uint64_t running_bytes = 0;
    auto estimate = [&](std::size_t i) { return i < memory.estimates.size() ? memory.estimates[i] : 0; };

    auto work = [&] {
        for (;;) {
            std::size_t i = 0;
            ProgressSink* sink = nullptr;
            {
                std::unique_lock<std::mutex> hold(lock);
                if (next >= tasks.size()) return;
                i = next++;
                // In task order, so that a large file is not overtaken forever.
                gate.wait(hold,
                          [&] { return started == i && mayStart(running, running_bytes, estimate(i), memory.budget); });
                ++started;
                ++running;
                running_bytes += estimate(i);
                gate.notify_all();
                sink = &progress.begin(i, tasks[i]);
            }
            FileReport r;
            const auto start = std::chrono::steady_clock::now();
            {
                try {
                    r = processFile(tasks[i], settings, *sink);
                } catch (...) {  // memory ran out outside the job
                    r.input = tasks[i].input;
                    r.output = tasks[i].output;
                    r.status = FileStatus::Failed;
                    r.blame = Blame::OutOfMemory;
                    r.reason = "not enough memory";
                }
            }
            r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::lock_guard<std::mutex> hold(lock);
            --running;
            running_bytes -= estimate(i);
            gate.notify_all();
            // Reported as it finishes, so that what is done is said at once;
            // the display counts it only once its lines are out.
            report(r);
            progress.end(i);
            done[i] = std::move(r);
        }
    };
    const unsigned workers = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(tasks.size())));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();

    std::vector<FileReport> reports;
    reports.reserve(tasks.size());
    for (auto& r : done) reports.push_back(std::move(*r));
    return reports;
}

}  // namespace kinetrim::cli
