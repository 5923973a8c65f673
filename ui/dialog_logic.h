// The main dialog's behaviour, written once for every front end.
//
// A front end binds DialogView to its widgets and calls the handlers below
// from its events; the logic decides what the boxes hold, when Optimize is
// enabled, where the focus goes, and when the optimize job runs. Nothing here
// knows a toolkit.
//
// Paths are the platform's native strings (UTF-16 on Windows, the file
// system's bytes elsewhere) and are passed whole: what a box shows is exactly
// what the job gets, whatever its length.
//
// Thread safety: every handler and every DialogView call runs on the thread
// that owns the dialog. The job runs on a worker thread of its own, and so
// may the threads it starts; what they report is only stored (never waiting
// for the dialog's thread) and shown by onJobTick, which the front end calls
// from its message loop while the job runs. The dialog's thread never waits
// for the job, except when the dialog is destroyed with a job running, which
// is cancelled first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <thread>

#include "core/progress.h"
#include "job/job.h"
#include "job/report.h"

namespace kinetrim::ui {

using PathText = std::filesystem::path::string_type;

enum class Box { Input, Output };

// The controls that can take the focus, in tab order.
enum class Control { InputPath, BrowseInput, OutputPath, BrowseOutput, Optimize };

// What a dialog can do. The ProgressSink part drives the bar and the text
// beside it.
class DialogView : public ProgressSink {
public:
    virtual PathText boxText(Box box) = 0;
    // Must raise the same change notification as typing does, that is, call
    // DialogLogic::onEditChange (also when the text stays the same).
    virtual void setBoxText(Box box, const PathText& text) = 0;
    virtual void setOptimizeEnabled(bool enabled) = 0;
    // Moves the focus now.
    virtual void focus(Control control) = 0;
    // Moves the focus once the dialog has set its own initial focus.
    virtual void focusWhenShown(Control control) = 0;
    // The open / save file dialogs. `path` comes in as the box's text: the
    // dialog opens in its folder, and the save dialog offers its name.
    // Return true and the chosen full path when the user confirmed a file,
    // false when the dialog was cancelled.
    virtual bool chooseInputFile(PathText& path) = 0;
    virtual bool chooseOutputFile(PathText& path) = 0;
    // A modal warning with an OK button and the platform's default caption.
    virtual void showWarning(std::string_view text) = 0;
    // A modal question with Yes and No buttons, No the default (Enter and
    // Escape answer No). Returns true for Yes.
    virtual bool askYesNo(std::string_view text) = 0;
    // The line under the bar (UTF-8): what the last Optimize did, or why
    // it did nothing; empty to clear it.
    virtual void setResultText(std::string_view text) = 0;
    // While on, DialogLogic::onJobTick is to be called from the dialog's own
    // message loop every few tens of milliseconds (a timer); also from inside
    // a modal window such as the warning.
    virtual void watchJob(bool on) = 0;

protected:
    ~DialogView() = default;
};

// The file types the browse dialogs offer, in order: the name shown and its
// patterns, separated by ';' as Windows writes them. Every input type comes
// first; APNG files often end in .apng, so the PNG type takes both.
struct BrowseFilter {
    std::string_view name;
    std::string_view patterns;
};
inline constexpr BrowseFilter kBrowseFilters[] = {
    {"Animations (*.png;*.apng;*.gif;*.webp)", "*.png;*.apng;*.gif;*.webp"},
    {"Animated PNG Files (*.png;*.apng)", "*.png;*.apng"},
    {"All Files (*.*)", "*.*"},
};

// Progress controls count in signed 32-bit units; a range above that is
// shown halved (value >> barShift(maximum)), which keeps every position's share.
inline unsigned barShift(std::uint32_t maximum) {
    return maximum > 0x7FFFFFFFu ? 1u : 0u;
}

// Runs one optimize job and returns the line shown under the bar; the
// dialog's default is runJob.
using JobRunner = std::string (*)(const std::filesystem::path& input, const std::filesystem::path& output,
                                  ProgressSink& progress, JobHooks& hooks);

// The job as the command line decides its output (optimizeFile: an output
// that is not smaller is never written), with resultLine's text.
std::string runJob(const std::filesystem::path& input, const std::filesystem::path& output, ProgressSink& progress,
                   JobHooks& hooks);

// The line under the bar for a file's report: "350 KB → 224 KB (−36 %)",
// "not smaller: the input was copied", or the failure's reason; what the
// output does not keep of the input follows ("16-bit samples kept as 8-bit").
std::string resultLine(const FileReport& report);

// The question before an existing file is replaced that the user did not
// choose in the save dialog.
std::string replaceQuestion(const PathText& output);

// The input path from the command line: the first argument after the
// program's own name, or empty. `arguments` includes the program name; an
// empty list stands for a command line that could not be split.
PathText initialInputPath(std::span<const PathText> arguments);

class JobMailbox;

class DialogLogic {
public:
    DialogLogic(DialogView& view, JobRunner job = runJob);
    // Cancels a running job (as onClose does) and waits for it to stop.
    ~DialogLogic();
    DialogLogic(const DialogLogic&) = delete;
    DialogLogic& operator=(const DialogLogic&) = delete;

    // When the dialog is created, before it is shown. A non-empty path fills
    // both boxes and puts the focus on Optimize once the dialog is shown.
    void onInit(const PathText& initial_input_path);
    // Runs the job, but not onto its own input ("Error" and the reason) and
    // not over an existing file the user did not choose in the save dialog
    // without asking first (replaceQuestion; No leaves everything as it is).
    void onOptimize();
    // Either box changed (typed or set). A changed input proposes the output
    // name anew, as browsing and dropping do.
    void onEditChange();
    void onBrowseInput();
    void onBrowseOutput();
    // The paths dropped onto the dialog, as far as they could be read (an
    // unreadable one is empty). Only the first is used.
    void onDrop(std::span<const PathText> paths);
    // Shows what the job reported since the last tick, in the order it was
    // reported; once the job has ended, also ends the watch.
    void onJobTick();
    bool jobRunning() const { return mailbox_ != nullptr; }
    // The dialog is being closed: a running job is cancelled, so that it
    // stops at its next check (before each frame, between encoded frames)
    // and writes nothing; nothing it reports is shown any more. The window
    // may go at once: the job is waited for when the logic is destroyed.
    void onClose();

private:
    void resetProgress();
    void enableOptimize(bool enabled);

    DialogView& view_;
    JobRunner job_;
    std::unique_ptr<JobMailbox> mailbox_;
    std::thread worker_;
    bool in_tick_ = false;
    bool closing_ = false;
    PathText last_input_;     // the input box as last seen
    PathText chosen_output_;  // the output path last confirmed in the save dialog
};

}  // namespace kinetrim::ui
