/*
 * Runs a job into memory, lets decideOutput choose between the job's bytes, the input's own bytes
 * and no file, then writes the choice through OutputFile. The job's done text is held back by a
 * wrapping progress sink, because success is known only after the commit; the last text then
 * follows from the write's status. A separate helper formats byte counts in integer arithmetic.
 */
#include "job/file_job.h"

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <system_error>

#include "core/output_file.h"
#include "job/output_rules.h"

namespace kinetrim {

namespace {

// Passes the job's progress on but for its "Done", which is said once the
// file is in place.
class DoneWhenWritten final : public ProgressSink {
public:
    explicit DoneWhenWritten(ProgressSink& to) : to_(to) {}
    void setRange(std::uint32_t maximum) override { to_.setRange(maximum); }
    void setPosition(std::uint32_t position) override { to_.setPosition(position); }
    void setText(std::string_view text) override {
        // Remembered rather than passed on, so that optimizeFile can tell that a final text is
        // still owed to the dialog.
        if (text == kDoneText)
            done_ = true;
        else
            to_.setText(text);
    }
    bool done() const { return done_; }

private:
    ProgressSink& to_;
    bool done_ = false;
};

}  // namespace

FileReport optimizeFile(const std::filesystem::path& input, const std::filesystem::path& output, ProgressSink& progress,
                        JobHooks& hooks, const JobOptions& asked) {
    FileReport report;
    report.input = input;
    report.output = output;
    std::vector<std::uint8_t> bytes;
    JobOptions options = asked;
    options.memory_output = &bytes;
    if (options.limits.cancel == nullptr) options.limits.cancel = hooks.cancelFlag();
    DoneWhenWritten held(progress);
    report.job = runOptimizeJob(input, output, held, hooks, options);
    report.default_bytes = report.job.default_bytes;
    std::error_code ec;
    report.input_bytes = std::filesystem::file_size(input, ec);
    report.input_size_known = !ec;
    if (report.job.outcome == JobOutcome::Done) {
        report.output_bytes = bytes.size();
        report.output_size_known = true;
    }

    InputBytes in;
    in.size_known = report.input_size_known;
    in.size = report.input_bytes;
    ByteBlock whole;
    std::vector<std::uint8_t> input_bytes;
    // The input is read again just when the result is not smaller, the case in which its bytes may
    // be the ones to write. A failed read is passed to decideOutput as in.unreadable.
    if (report.job.outcome == JobOutcome::Done && resultNotSmaller(bytes.size(), in)) {
        if (readInputFile(input, whole, in.unreadable) == 0) {
            input_bytes.assign(whole.data(), whole.data() + whole.count);
            in.bytes = &input_bytes;
        }
    }
    const OutputDecision decision = decideOutput(report.job, report.target, OutputRules{}, in);
    report.status = decision.status;
    report.reason = decision.reason;
    report.blame = decision.blame;
    report.limit = decision.limit;
    report.samples_cut = decision.samples_cut;
    if (decision.action != OutputAction::WriteProduced && decision.action != OutputAction::WriteInput) {
        // The done text was swallowed, so the dialog would be left without a final one; a job that
        // did not say it has had its texts passed on.
        if (held.done()) progress.setText(kErrorText);  // nothing is written
        return report;
    }
    if (decision.action == OutputAction::WriteInput) {
        bytes.swap(input_bytes);
        report.output_bytes = bytes.size();
        report.input_copied = true;
    }
    OutputFile file;
    Failure failure;
    // A job cancelled (or late) by now writes nothing either.
    int status = checkDeadline(options.limits, failure);
    if (status == 0) status = openOutputFile(file, output, false, &failure);
    if (status == 0) {
        // fwrite need not set errno: cleared first, a stale value cannot be reported as the cause,
        // and EIO stands in when it stays 0.
        errno = 0;
        const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.file) == bytes.size();
        if (!ok) setSystemFailure(failure, Blame::CannotWrite, "cannot write the output", errno != 0 ? errno : EIO);
        status = commitOutputFile(file, ok, &failure);
    }
    if (status != 0) {
        report.status = FileStatus::Failed;
        report.reason = std::string(failure.description());
        report.blame = failure.blame;
    }
    progress.setText(status == 0 ? kDoneText : kErrorText);
    return report;
}

std::string humanSize(std::uint64_t bytes, unsigned decimals) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    std::size_t unit = 0;
    std::uint64_t scale = 1024;
    while (unit + 1 < std::size(units) && bytes / scale >= 1024) {
        scale *= 1024;
        ++unit;
    }
    // In integers, rounded half up: exact for any size.
    const std::uint64_t steps = decimals == 0 ? 1 : 10;
    std::uint64_t whole = bytes / scale;
    // The remainder is below 2^60 even for EB, so ten times it plus half the scale fits 64 bits.
    // 358912 bytes give whole 350, remainder 512 and part (5120 + 512) / 1024 = 5: "350.5 KB".
    // Without decimals part is (512 + 512) / 1024 = 1, carried below to 351.
    std::uint64_t part = ((bytes % scale) * steps + scale / 2) / scale;
    if (part == steps) {
        ++whole;
        part = 0;
    }
    std::string text = std::to_string(whole);
    if (decimals != 0) {
        text.push_back('.');
        text.append(std::to_string(part));
    }
    text.push_back(' ');
    return text.append(units[unit]);
}

}  // namespace kinetrim
