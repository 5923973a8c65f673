#include "ui/dialog_logic.h"

#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "job/file_job.h"
#include "job/output_rules.h"

namespace kinetrim::ui {

namespace {

PathText derivedName(const PathText& input) {
    // A GIF or WebP input becomes a PNG of its own name where it can.
    return deriveOutputPathFor(std::filesystem::path(input)).native();
}

}  // namespace

// What the job reports, kept for the dialog's thread. A report only takes
// a short lock, so a worker never waits for the dialog (a window's controls
// answer only on the thread that owns them). Bar updates between two hook
// calls are merged into their last values; the hook calls keep their order
// among them.
class JobMailbox final : public ProgressSink, public JobHooks {
public:
    struct Segment {
        std::optional<std::uint32_t> range, position;
        std::optional<std::string> text;
        // After the bar updates above.
        bool disable = false;
        std::optional<std::string> warning;
    };
    struct Taken {
        std::vector<Segment> segments;
        bool finished = false;  // the job has returned: nothing more comes
        std::string result;     // its line under the bar, once finished
    };

    void setRange(std::uint32_t maximum) override {
        update([&](Segment& s) { s.range = maximum; });
    }
    void setPosition(std::uint32_t position) override {
        update([&](Segment& s) { s.position = position; });
    }
    void setText(std::string_view text) override {
        update([&](Segment& s) { s.text.emplace(text); });
    }
    void disableOptimize() override {
        update([](Segment& s) { s.disable = true; });
    }
    void showWarning(std::string_view text) override {
        update([&](Segment& s) { s.warning.emplace(text); });
    }
    const std::atomic<bool>* cancelFlag() const override { return &cancel_; }
    void cancel() { cancel_.store(true); }
    void finish(std::string result) {
        const std::lock_guard<std::mutex> hold(mutex_);
        finished_ = true;
        result_ = std::move(result);
    }

    Taken take() {
        Taken taken;
        const std::lock_guard<std::mutex> hold(mutex_);
        taken.segments.swap(segments_);
        taken.finished = finished_;
        if (finished_) taken.result = result_;
        return taken;
    }

private:
    template <typename Change>
    void update(Change change) noexcept {
        const std::lock_guard<std::mutex> hold(mutex_);
        // Short of memory the report is dropped: the bar is not worth
        // failing the job for.
        try {
            if (segments_.empty() || segments_.back().disable || segments_.back().warning) segments_.emplace_back();
            change(segments_.back());
        } catch (const std::bad_alloc&) {
        }
    }

    std::atomic<bool> cancel_{false};
    std::mutex mutex_;
    std::vector<Segment> segments_;
    bool finished_ = false;
    std::string result_;
};

std::string runJob(const std::filesystem::path& input, const std::filesystem::path& output, ProgressSink& progress,
                   JobHooks& hooks) {
    return resultLine(optimizeFile(input, output, progress, hooks));
}

std::string resultLine(const FileReport& r) {
    if (r.status != FileStatus::Done) return r.reason;
    if (r.input_copied) return "not smaller: the input was copied";
    std::string line;
    if (r.input_size_known && r.output_size_known && r.input_bytes != 0) {
        // Whole per cent, rounded half up, with a true minus sign.
        const bool smaller = r.output_bytes < r.input_bytes;
        const std::uint64_t gap = smaller ? r.input_bytes - r.output_bytes : r.output_bytes - r.input_bytes;
        const std::uint64_t percent = (gap * 100 + r.input_bytes / 2) / r.input_bytes;
        line = humanSize(r.input_bytes, 0) + " \u2192 " + humanSize(r.output_bytes, 0) + " (";
        line += percent == 0 ? "0" : (smaller ? "\u2212" : "+") + std::to_string(percent);
        line += " %)";
    }
    auto add = [&](const std::string& part) { line += (line.empty() ? "" : ", ") + part; };
    if (r.samples_cut) add("16-bit samples kept as 8-bit");
    if (r.job.damage.any()) add(damageText(r.job.damage) + (r.input_copied ? "" : ", written without it"));
    return line;
}

std::string replaceQuestion(const PathText& output) {
    const std::u8string name = std::filesystem::path(output).u8string();
    return "The output file already exists:\n" + std::string(name.begin(), name.end()) + "\n\nReplace it?";
}

PathText initialInputPath(std::span<const PathText> arguments) {
    return arguments.size() >= 2 ? arguments[1] : PathText();
}

DialogLogic::DialogLogic(DialogView& view, JobRunner job) : view_(view), job_(job) {}

DialogLogic::~DialogLogic() {
    if (mailbox_) mailbox_->cancel();
    if (worker_.joinable()) worker_.join();
}

void DialogLogic::onClose() {
    closing_ = true;
    if (mailbox_) mailbox_->cancel();
}

void DialogLogic::resetProgress() {
    // A running job's progress stays until the job ends.
    if (jobRunning()) return;
    view_.setPosition(0);
    view_.setText("");
    view_.setResultText("");
}

void DialogLogic::enableOptimize(bool enabled) {
    // One job at a time.
    view_.setOptimizeEnabled(enabled && !jobRunning());
}

void DialogLogic::onInit(const PathText& initial_input_path) {
    // The range comes before the position, since a view may scale and clamp positions by it, as
    // the Qt dialog does.
    view_.setRange(ProgressPlan::kLoadRange);
    resetProgress();
    if (!initial_input_path.empty()) {
        // Each box change runs onEditChange, which enables Optimize.
        view_.setBoxText(Box::Input, initial_input_path);
        view_.setBoxText(Box::Output, derivedName(initial_input_path));
        view_.focusWhenShown(Control::Optimize);
    }
}

void DialogLogic::onOptimize() {
    const PathText input = view_.boxText(Box::Input);
    const PathText output = view_.boxText(Box::Output);
    if (jobRunning() || input.empty() || output.empty()) return;
    // What the command line refuses is refused here too, before any work.
    auto refuse = [&](std::string_view reason) {
        view_.setPosition(0);
        view_.setText(kErrorText);
        view_.setResultText(reason);
    };
    std::error_code ec;
    if (input == output || std::filesystem::equivalent(input, output, ec)) {
        refuse("the output is the input file");
        return;
    }
    // An existing file the user did not choose in the save dialog (which
    // asks itself) is replaced only when the user says so.
    const OverwritePolicy policy{false, output == chosen_output_, false};
    switch (decideOverwrite(inspectOutput(input, output), policy)) {
        case OverwriteVerdict::Write:
        case OverwriteVerdict::Discard:
        case OverwriteVerdict::Skip:
            break;
        case OverwriteVerdict::NotAFile:
            refuse("the output is not a regular file");
            return;
        case OverwriteVerdict::Refuse:
            if (!view_.askYesNo(replaceQuestion(output))) return;
            break;
    }
    mailbox_ = std::make_unique<JobMailbox>();
    // At once, before the job says so: a second click must find it disabled.
    view_.setOptimizeEnabled(false);
    JobMailbox& mailbox = *mailbox_;
    const JobRunner job = job_;
    std::filesystem::path input_path(input), output_path(output);
    try {
        worker_ = std::thread([job, input_path, output_path, &mailbox] {
            std::string result;
            try {
                result = job(input_path, output_path, mailbox, mailbox);
            } catch (...) {  // memory ran out outside the job
                mailbox.setText(kErrorText);
                result = "not enough memory";
            }
            mailbox.finish(std::move(result));
        });
    } catch (const std::system_error&) {
        // No thread to be had: the job runs here, the dialog not answering
        // meanwhile, and its reports are shown once it has ended.
        mailbox.finish(job(input_path, output_path, mailbox, mailbox));
    }
    view_.watchJob(true);
    onJobTick();
}

void DialogLogic::onJobTick() {
    // A modal warning shown below runs a message loop of its own, which ticks too.
    if (in_tick_ || !mailbox_) return;
    in_tick_ = true;
    JobMailbox::Taken taken = mailbox_->take();
    // Closing: what the cancelled job still says is not shown.
    if (closing_) taken.segments.clear();
    for (const JobMailbox::Segment& s : taken.segments) {
        if (s.range) view_.setRange(*s.range);
        if (s.position) view_.setPosition(*s.position);
        if (s.text) view_.setText(*s.text);
        if (s.disable) view_.setOptimizeEnabled(false);
        if (s.warning) view_.showWarning(*s.warning);
    }
    if (taken.finished) {
        // Everything the job reported has been taken; it is at its end.
        if (worker_.joinable()) worker_.join();
        mailbox_.reset();
        view_.watchJob(false);
        if (!closing_) view_.setResultText(taken.result);
    }
    in_tick_ = false;
}

void DialogLogic::onEditChange() {
    const PathText input = view_.boxText(Box::Input);
    if (input != last_input_) {
        // Typed as browsed: the output name follows the input, so that an
        // older output name is not written with another animation. Setting
        // the box comes back here with the input unchanged.
        last_input_ = input;
        if (!input.empty()) view_.setBoxText(Box::Output, derivedName(input));
    }
    const bool both = !view_.boxText(Box::Input).empty() && !view_.boxText(Box::Output).empty();
    enableOptimize(both);
    resetProgress();
}

void DialogLogic::onBrowseInput() {
    PathText file = view_.boxText(Box::Input);  // where the dialog starts
    PathText derived;
    if (view_.chooseInputFile(file) && !file.empty()) {
        // Both boxes are overwritten, also an output path typed earlier.
        derived = derivedName(file);
        view_.setBoxText(Box::Input, file);
        view_.setBoxText(Box::Output, derived);
    } else {
        file.clear();
    }
    // The focus follows this handler's own buffers, not the boxes.
    if (file.empty())
        view_.focus(Control::InputPath);
    else if (derived.empty())
        view_.focus(Control::OutputPath);
    else
        view_.focus(Control::Optimize);
    resetProgress();
}

void DialogLogic::onBrowseOutput() {
    PathText file = view_.boxText(Box::Output);  // the proposed name, to start from
    if (view_.chooseOutputFile(file) && !file.empty()) {
        chosen_output_ = file;
        view_.setBoxText(Box::Output, file);
    } else {
        file.clear();
    }
    // Unlike browse-input, the focus follows the input box's text.
    if (view_.boxText(Box::Input).empty())
        view_.focus(Control::InputPath);
    else if (file.empty())
        view_.focus(Control::OutputPath);
    else
        view_.focus(Control::Optimize);
    resetProgress();
}

void DialogLogic::onDrop(std::span<const PathText> paths) {
    if (paths.empty() || paths.front().empty()) return;
    const PathText& path = paths.front();
    view_.setBoxText(Box::Input, path);
    view_.setBoxText(Box::Output, derivedName(path));
    enableOptimize(true);
    resetProgress();
    view_.focus(Control::Optimize);
}

}  // namespace kinetrim::ui
