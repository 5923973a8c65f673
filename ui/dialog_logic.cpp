/*
 * Turns a front end's events into changes of its widgets and starts the optimize job. State lives
 * in the boxes: handlers read and write them through view_, and keep nothing between events.
 * Writing a box re-enters onEditChange, which sets the Optimize button and clears the progress, so
 * a handler's own focus and button changes come after its box writes. The job gets the view twice,
 * as progress sink and, through ViewHooks, as the target of its hooks.
 */
#include "ui/dialog_logic.h"

namespace kinetrim::ui {

namespace {

using PathView = std::basic_string_view<PathText::value_type>;

PathText derivedName(const PathText& input) {
    return deriveOutputPath(PathView(input));
}

// The job's hooks, mapped onto the dialog.
class ViewHooks final : public JobHooks {
public:
    explicit ViewHooks(DialogView& view) : view_(view) {}
    void disableOptimize() override { view_.setOptimizeEnabled(false); }
    void showWarning(std::string_view text) override { view_.showWarning(text); }

private:
    DialogView& view_;
};

}  // namespace

void runJob(const std::filesystem::path& input, const std::filesystem::path& output, ProgressSink& progress,
            JobHooks& hooks) {
    runOptimizeJob(input, output, progress, hooks);
}

PathText initialInputPath(std::span<const PathText> arguments) {
    return arguments.size() >= 2 ? arguments[1] : PathText();
}

void DialogLogic::resetProgress() {
    view_.setPosition(0);
    view_.setText("");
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
    // Checked again here because onDrop enables Optimize whatever derivedName returned.
    if (input.empty() || output.empty()) return;
    // Can live on the stack because the job runs synchronously and is done with it when job_
    // returns.
    ViewHooks hooks(view_);
    job_(std::filesystem::path(input), std::filesystem::path(output), view_, hooks);
}

void DialogLogic::onEditChange() {
    const bool both = !view_.boxText(Box::Input).empty() && !view_.boxText(Box::Output).empty();
    view_.setOptimizeEnabled(both);
    resetProgress();
}

void DialogLogic::onBrowseInput() {
    PathText file;
    PathText derived;
    if (view_.chooseInputFile(file) && !file.empty()) {
        // Both boxes are overwritten, also an output path typed earlier.
        derived = derivedName(file);
        view_.setBoxText(Box::Input, file);
        view_.setBoxText(Box::Output, derived);
    } else {
        // Makes a cancelled dialog look like an empty choice to the focus test below, so
        // cancelling puts the focus on the input box even when both boxes are filled.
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
    PathText file;
    // Only the output box changes here; after a cancel it keeps its text, and the focus goes there
    // if the input box is filled.
    if (view_.chooseOutputFile(file) && !file.empty())
        view_.setBoxText(Box::Output, file);
    else
        file.clear();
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
    // An unreadable first path ends the drop with nothing changed; later paths are not tried in
    // its place.
    if (paths.empty() || paths.front().empty()) return;
    const PathText& path = paths.front();
    view_.setBoxText(Box::Input, path);
    view_.setBoxText(Box::Output, derivedName(path));
    view_.setOptimizeEnabled(true);
    resetProgress();
    view_.focus(Control::Optimize);
}

}  // namespace kinetrim::ui
