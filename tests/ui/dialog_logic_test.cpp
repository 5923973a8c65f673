/*
 * Drives the dialog's logic without a window. FakeView plays the platform's dialog: it stores what
 * the logic sets, records focus moves and messages, and calls back into the logic when a box
 * changes. Dialog joins the two with a job, which is a recording one by default, a handshake with
 * the test, or the real runJob. A started job runs beside the test and its reports arrive through
 * onJobTick, so a test calls finishJob before it checks what the job did. The recorded calls are
 * global and cleared whenever a Dialog is built.
 */
#include "ui/dialog_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/png_builder.h"

namespace kinetrim::ui {
namespace {

// Copies character by character, also where PathText has wider characters, which is right for
// ASCII and nothing else.
PathText P(std::string_view ascii) {
    return PathText(ascii.begin(), ascii.end());
}

// A dialog in memory. Setting a box raises the change notification, as the
// platforms' edit controls do. Every call is counted against the thread it
// came from: only the dialog's own may touch it.
class FakeView final : public DialogView {
public:
    // Null until Dialog's constructor sets it. setBoxText uses it unchecked, so no box may be set
    // through that method before then.
    DialogLogic* logic = nullptr;
    // The thread that builds the view, which in these tests is the test's own.
    std::thread::id owner = std::this_thread::get_id();
    int foreign_calls = 0;
    bool watching = false;
    PathText input, output;
    bool optimize_enabled = false;
    // Kept in order and apart from focus_when_shown, so a test can tell a focus move made at once
    // from one put off until the dialog appears.
    std::vector<Control> focus_moves;
    std::optional<Control> focus_when_shown;
    std::optional<PathText> open_answer, save_answer;  // nullopt: the user cancels
    int open_shown = 0, save_shown = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> questions;
    bool answer_yes = false;
    // This and the values below are ones no reset produces, so a test can tell a field the logic
    // wrote from one it left alone.
    std::string result = "stale result";
    std::uint32_t range = 100, position = 7;
    std::string text = "stale";

    PathText boxText(Box box) override { return box == Box::Input ? input : output; }
    void setBoxText(Box box, const PathText& value) override {
        (box == Box::Input ? input : output) = value;
        // Comes after the store, so a handler that reads the box sees the new text. It also runs
        // when the logic itself fills a box, so the logic is entered again from inside its own
        // handler.
        logic->onEditChange();
    }
    void setOptimizeEnabled(bool enabled) override { optimize_enabled = enabled; }
    void focus(Control control) override { focus_moves.push_back(control); }
    void focusWhenShown(Control control) override { focus_when_shown = control; }
    // On a cancel the path is left as it was and the result is false; the count goes up either
    // way.
    bool chooseInputFile(PathText& path) override {
        ++open_shown;
        if (open_answer) path = *open_answer;
        return open_answer.has_value();
    }
    bool chooseOutputFile(PathText& path) override {
        ++save_shown;
        if (save_answer) path = *save_answer;
        return save_answer.has_value();
    }
    void showWarning(std::string_view w) override {
        check();
        warnings.emplace_back(w);
    }
    bool askYesNo(std::string_view q) override {
        check();
        questions.emplace_back(q);
        return answer_yes;
    }
    void setResultText(std::string_view r) override {
        check();
        result = r;
    }
    void setRange(std::uint32_t maximum) override {
        check();
        range = maximum;
    }
    void setPosition(std::uint32_t p) override {
        check();
        position = p;
    }
    void setText(std::string_view t) override {
        check();
        text = t;
    }
    void watchJob(bool on) override {
        check();
        watching = on;
    }
    // Only counts, since the call may come from another thread; finishJob later expects the count
    // to be 0.
    void check() {
        if (std::this_thread::get_id() != owner) ++foreign_calls;
    }

    // The user types into a box.
    void type(Box box, const PathText& value) { setBoxText(box, value); }
    // Call this after the boxes are filled, because typing resets the progress and would wipe
    // these marks.
    void markStale() {
        position = 7;
        text = "stale";
    }
};

// Records what the dialog hands to the job, and behaves like a job that
// finished: Optimize disabled, "Done".
struct JobCall {
    std::filesystem::path input, output;
};
// Global because the job is a plain function with nowhere else to keep state. The job's thread
// writes it, so read it after finishJob, or when no job was started.
std::vector<JobCall> jobCalls;
std::string recordingJob(const std::filesystem::path& in, const std::filesystem::path& out, ProgressSink& progress,
                         JobHooks& hooks) {
    // Recorded before anything is reported, so the call is in the list by the time the job ends.
    jobCalls.push_back({in, out});
    hooks.disableOptimize();
    progress.setText("Done");
    // The returned string ends up as the dialog's result text.
    return "the result";
}

struct Dialog {
    // Declared before logic, which is constructed with it; members are destroyed in reverse, so
    // the view also outlives the logic.
    FakeView view;
    DialogLogic logic;
    explicit Dialog(JobRunner job = recordingJob) : logic(view, job) {
        view.logic = &logic;
        // Each new Dialog empties the list, so a test with several dialogs counts the calls of the
        // latest one.
        jobCalls.clear();
    }
    // The message loop while a job runs: the watch's ticks until it ends.
    void finishJob() {
        // Bounds the wait, so that a job that never ends shows up as failed expectations below
        // instead of an endless loop. If no job was started, nothing is being watched and just the
        // checks run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (view.watching && std::chrono::steady_clock::now() < deadline) {
            logic.onJobTick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(logic.jobRunning());
        EXPECT_FALSE(view.watching);
        EXPECT_EQ(view.foreign_calls, 0);
    }
};

TEST(DialogLogic, CommandLineTakesTheFirstArgumentOnly) {
    // The first element is the program's own name, so the path is the second one, and a list
    // shorter than two gives an empty path.
    const std::vector<PathText> none, program{P("kinetrim")}, one{P("kinetrim"), P("a.png")},
        several{P("kinetrim"), P("a.png"), P("b.png"), P("c.png")};
    EXPECT_EQ(initialInputPath(none), PathText());  // the split failed
    EXPECT_EQ(initialInputPath(program), PathText());
    EXPECT_EQ(initialInputPath(one), P("a.png"));
    EXPECT_EQ(initialInputPath(several), P("a.png"));
}

TEST(DialogLogic, StartWithAnInputPathFillsBothBoxesAndFocusesOptimizeOnceShown) {
    Dialog d;
    d.logic.onInit(P("/anim/walk.png"));
    EXPECT_EQ(d.view.input, P("/anim/walk.png"));
    // The name is cut at its last dot and .opt.png is added: walk.png becomes walk.opt.png.
    EXPECT_EQ(d.view.output, P("/anim/walk.opt.png"));
    EXPECT_TRUE(d.view.optimize_enabled);
    // During initialisation the request goes through focusWhenShown; a direct focus call would
    // land in focus_moves, which must stay empty.
    EXPECT_EQ(d.view.focus_when_shown, Control::Optimize);
    EXPECT_TRUE(d.view.focus_moves.empty());
    EXPECT_EQ(d.view.range, 48u);
    EXPECT_EQ(d.view.position, 0u);
    EXPECT_EQ(d.view.text, "");
}

TEST(DialogLogic, StartWithoutAnInputPathLeavesTheDialogEmpty) {
    Dialog d;
    d.logic.onInit(PathText());
    EXPECT_EQ(d.view.input, PathText());
    EXPECT_EQ(d.view.output, PathText());
    EXPECT_FALSE(d.view.optimize_enabled);
    // With no path there is nothing to optimize, so no focus is asked for either.
    EXPECT_FALSE(d.view.focus_when_shown.has_value());
    EXPECT_EQ(d.view.range, 48u);
    EXPECT_EQ(d.view.position, 0u);
    EXPECT_EQ(d.view.text, "");
}

TEST(DialogLogic, OutputNameOnlyCutsAtADotInTheLastComponent) {
    struct Case {
        const char* input;
        const char* output;
    } cases[] = {
        {"C:\\anim\\walk.png", "C:\\anim\\walk.opt.png"},
        {"C:\\anim\\walk", "C:\\anim\\walk.opt.png"},
        {"C:\\anim.old\\walk", "C:\\anim.old\\walk.opt.png"},
        {"/anim.old/walk", "/anim.old/walk.opt.png"},
        {"walk.png.bak", "walk.png.opt.png"},
    };
    // In /anim.old/walk the only dot belongs to the folder, so nothing is cut, while walk.png.bak
    // loses just .bak. Both kinds of slash must count as separators wherever the test runs, as the
    // table is the same on all platforms.
    for (const Case& c : cases) {
        Dialog d;
        d.logic.onInit(P(c.input));
        EXPECT_EQ(d.view.output, P(c.output)) << "input " << c.input;
    }
}

// Every event that sets the state of Optimize.
TEST(DialogLogic, OptimizeStateTable) {
    struct Case {
        const char* event;
        const char* input;
        const char* output;
        // The opposite of enabled_after in all rows, so an event that leaves the button alone
        // fails.
        bool enabled_before;
        bool enabled_after;
    } cases[] = {
        // A typed input proposes its output name.
        {"type", "a.png", "b.png", false, true}, {"type", "a.png", "", false, true},
        {"type", "", "b.png", true, false},      {"type", "", "", true, false},
        {"drop", "", "", false, true},           {"optimize", "a.png", "b.png", true, false},
    };
    for (const Case& c : cases) {
        Dialog d;
        // Assigned directly, not through setBoxText, so that no change notification runs before
        // the event under test.
        d.view.input = P(c.input);
        d.view.output = P(c.output);
        d.view.optimize_enabled = c.enabled_before;
        const std::string event = c.event;
        if (event == "type") {
            d.view.type(Box::Input, P(c.input));
        } else if (event == "drop") {
            const std::vector<PathText> dropped{P("x.png")};
            d.logic.onDrop(dropped);
        } else {
            // The job disables the button, and its end must not enable it again.
            d.logic.onOptimize();
            d.finishJob();
        }
        EXPECT_EQ(d.view.optimize_enabled, c.enabled_after)
            << c.event << " input '" << c.input << "' output '" << c.output << "'";
    }
}

TEST(DialogLogic, OptimizeRunsTheJobOnExactlyTheWholeBoxTexts) {
    Dialog d;
    // Longer than the 259 characters a fixed buffer would keep.
    const PathText input = P("/deep/" + std::string(300, 'i') + ".png");
    const PathText output = P("/deep/" + std::string(300, 'o') + ".png");
    // The input goes first, because typing it proposes an output name that would replace one typed
    // earlier.
    d.view.type(Box::Input, input);
    d.view.type(Box::Output, output);
    d.logic.onOptimize();
    d.finishJob();
    // Fatal, since the next lines read the first element.
    ASSERT_EQ(jobCalls.size(), 1u);
    EXPECT_EQ(jobCalls[0].input.native(), input);
    EXPECT_EQ(jobCalls[0].output.native(), output);
    EXPECT_FALSE(d.view.optimize_enabled);
    EXPECT_EQ(d.view.text, "Done");  // the job's final text stays
}

// A job that reports from a thread it starts, as the streaming path's
// decoding ahead does, and then waits until the dialog has shown that
// report: only a dialog whose thread is free during the job gets there.
std::atomic<bool> halfShown{false};
// Shared by the job's thread and the test's, hence atomic; it shows whether a second Optimize
// started another job.
std::atomic<int> handshakeStarts{0};
std::string handshakeJob(const std::filesystem::path&, const std::filesystem::path&, ProgressSink& progress,
                         JobHooks& hooks) {
    ++handshakeStarts;
    hooks.disableOptimize();
    progress.setRange(100);
    std::thread ahead([&] {
        progress.setPosition(50);
        progress.setText("50 %");
    });
    // Both reports have been made once this returns, so the wait below is for the dialog alone.
    ahead.join();
    // If the dialog cannot tick while the job runs, the wait still ends, and the warning then says
    // so.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!halfShown && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Carries the outcome back to the test, which expects the text "shown".
    hooks.showWarning(halfShown ? "shown" : "never shown");
    progress.setPosition(100);
    progress.setText("Done");
    return {};
}

TEST(DialogLogic, JobRunsBesideTheDialogAndItsReportsReachItOnItsOwnThread) {
    // The globals outlive a test run, so they are reset here in case the test is repeated in one
    // process.
    halfShown = false;
    handshakeStarts = 0;
    Dialog d(handshakeJob);
    d.logic.onInit(P("in.png"));
    d.logic.onOptimize();
    // Watching has to begin within onOptimize itself, as no tick has run yet.
    EXPECT_TRUE(d.view.watching);
    EXPECT_FALSE(d.view.optimize_enabled);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The ticks bring the reports to the view. The job cannot go beyond 50 % until halfShown is
    // set, so this state holds still for the checks below.
    while (d.view.text != "50 %" && std::chrono::steady_clock::now() < deadline) {
        d.logic.onJobTick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(d.view.text, "50 %");
    EXPECT_EQ(d.view.position, 50u);
    // The dialog answers meanwhile; a second Optimize or a typed box starts
    // nothing and clears nothing.
    d.logic.onOptimize();
    // Outside a job this would enable Optimize and clear the text; while one runs it must do
    // neither.
    d.view.type(Box::Output, P("other.png"));
    EXPECT_FALSE(d.view.optimize_enabled);
    EXPECT_EQ(d.view.text, "50 %");
    // Lets the job go on to its warning and final reports, which finishJob then collects.
    halfShown = true;
    d.finishJob();
    EXPECT_EQ(handshakeStarts, 1);
    EXPECT_EQ(d.view.warnings, std::vector<std::string>{"shown"});
    EXPECT_EQ(d.view.position, 100u);
    EXPECT_EQ(d.view.text, "Done");
    EXPECT_FALSE(d.view.optimize_enabled);
    // After the job, typing enables Optimize again.
    d.view.type(Box::Output, P("third.png"));
    EXPECT_TRUE(d.view.optimize_enabled);
}

TEST(DialogLogic, OptimizeWithAnEmptyBoxDoesNothing) {
    for (const auto& [in, out] : {std::pair{"a.png", ""}, std::pair{"", "b.png"}, std::pair{"", ""}}) {
        Dialog d;
        // Bypasses the change notification, which would propose an output name or disable the
        // button and so undo the state wanted here.
        d.view.input = P(in);
        d.view.output = P(out);
        d.view.optimize_enabled = true;  // as a stale state would leave it
        d.logic.onOptimize();
        // Read without finishJob, as no job should have started.
        EXPECT_TRUE(jobCalls.empty());
        EXPECT_TRUE(d.view.optimize_enabled);
        // The marker survives, so the handler returned before touching the progress.
        EXPECT_EQ(d.view.text, "stale");
    }
}

TEST(DialogLogic, FailedLoadWarnsClearsTheTextAndTypingEnablesAgain) {
    testing::TempDir dir;
    const PathText input = (dir / "not-a-png.txt").native();
    // Five bytes of plain text, too short even for the eight-byte PNG signature.
    testing::writeFile(input, {'h', 'e', 'l', 'l', 'o'});
    Dialog d(runJob);  // the real job
    d.logic.onInit(input);
    d.logic.onOptimize();
    d.finishJob();
    EXPECT_EQ(d.view.warnings, std::vector<std::string>{"Error while loading Input file"});
    // A failure leaves Optimize off until a box changes, just as a success does.
    EXPECT_FALSE(d.view.optimize_enabled);
    EXPECT_EQ(d.view.position, 0u);
    EXPECT_EQ(d.view.text, "");
    EXPECT_FALSE(std::filesystem::exists(d.view.output));

    d.view.setText("Done");  // as a finished job leaves it
    // Any change to the output name counts as an edit: it enables the button and clears the old
    // final text.
    d.view.type(Box::Output, d.view.output + P("x"));
    EXPECT_TRUE(d.view.optimize_enabled);
    EXPECT_EQ(d.view.text, "");
}

// A GIF or WebP input (by its first bytes) is proposed as a PNG of its own
// name, or the .opt.png name once that exists.
TEST(DialogLogic, GifAndWebpInputGetAPngName) {
    testing::TempDir dir;
    const std::filesystem::path gif = dir.path() / "party.gif", webp = dir.path() / "wave.webp";
    // The files are really written because the kind is told from their content; a WebP has its
    // mark at byte 8, after RIFF and a size.
    testing::writeFile(gif, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0});
    testing::writeFile(webp, {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'});
    Dialog d;
    d.logic.onInit(gif.native());
    EXPECT_EQ(d.view.output, (dir.path() / "party.png").native());
    // Takes the first proposal away, so the same input now has to get the .opt.png name.
    testing::writeFile(dir.path() / "party.png", {1});
    Dialog again;
    again.logic.onInit(gif.native());
    EXPECT_EQ(again.view.output, (dir.path() / "party.opt.png").native());
    Dialog w;
    w.logic.onInit(webp.native());
    EXPECT_EQ(w.view.output, (dir.path() / "wave.png").native());
}

TEST(DialogLogic, RealJobOnANonAsciiPathWritesTheOutputAndShowsDone) {
    testing::TempDir dir;
    // Built from a path, as P() handles ASCII only.
    const std::filesystem::path input = dir.path() / std::filesystem::path(u8"wälk-日本.png");
    // A 2 x 2 RGB image.
    testing::writeFile(input, testing::PngBuilder()
                                  .ihdr(2, 2, 8, 2)
                                  .idat(testing::imageData({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}, 6))
                                  .iend()
                                  .bytes);
    Dialog d(runJob);
    d.logic.onInit(input.native());
    EXPECT_EQ(d.view.output, (dir.path() / std::filesystem::path(u8"wälk-日本.opt.png")).native());
    d.logic.onOptimize();
    d.finishJob();
    EXPECT_TRUE(d.view.warnings.empty());
    EXPECT_EQ(d.view.text, "Done");
    // Compared with the range instead of a fixed number, because the job may set a range of its
    // own.
    EXPECT_EQ(d.view.position, d.view.range);
    EXPECT_FALSE(d.view.optimize_enabled);
    const testing::Bytes written = testing::readFile(d.view.output);
    // Guards the comparison below, which reads eight bytes: the PNG signature that a new
    // PngBuilder starts with.
    ASSERT_GE(written.size(), 8u);
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + 8, testing::PngBuilder().bytes.begin()));
}

TEST(DialogLogic, ChosenInputOverwritesBothBoxesAndFocusesOptimize) {
    Dialog d;
    d.view.type(Box::Input, P("old.png"));
    // Even an output name typed by hand gives way when a new input is chosen.
    d.view.type(Box::Output, P("typed-by-hand.png"));
    const PathText chosen = P("/pics/" + std::string(280, 'c') + ".png");  // longer than 260
    d.view.open_answer = chosen;
    d.logic.onBrowseInput();
    EXPECT_EQ(d.view.input, chosen);
    EXPECT_EQ(d.view.output, P("/pics/" + std::string(280, 'c') + ".opt.png"));
    EXPECT_TRUE(d.view.optimize_enabled);
    // Exactly one move, made at once because the dialog is already on screen.
    EXPECT_EQ(d.view.focus_moves, std::vector<Control>{Control::Optimize});
}

TEST(DialogLogic, CancelledInputDialogChangesNoBoxAndFocusesTheInputBox) {
    // Browse-input looks at its own buffers only: a cancel focuses the input
    // box even when the boxes hold text.
    for (const char* input : {"", "kept.png"}) {
        Dialog d;
        d.view.type(Box::Input, P(input));
        d.view.type(Box::Output, P("kept.opt.png"));
        // Placed after the typing, so the reset checked below can only come from the browse
        // handler.
        d.view.markStale();
        d.logic.onBrowseInput();
        EXPECT_EQ(d.view.open_shown, 1);
        EXPECT_EQ(d.view.input, P(input));
        EXPECT_EQ(d.view.output, P("kept.opt.png"));
        EXPECT_EQ(d.view.focus_moves, std::vector<Control>{Control::InputPath}) << "input '" << input << "'";
        // The progress is reset even though the cancel changed no box.
        EXPECT_EQ(d.view.position, 0u);
        EXPECT_EQ(d.view.text, "");
    }
}

TEST(DialogLogic, BrowseOutputFocusFollowsTheInputBox) {
    struct Case {
        const char* input;
        std::optional<const char*> chosen;
        Control focus;
    } cases[] = {
        {"", std::nullopt, Control::InputPath},
        {"", "out.png", Control::InputPath},
        {"in.png", std::nullopt, Control::OutputPath},
        {"in.png", "out.png", Control::Optimize},
    };
    // An empty input box takes the focus whatever was chosen. With an input, a cancel leads to the
    // output box and a choice to Optimize.
    for (const Case& c : cases) {
        Dialog d;
        d.view.type(Box::Input, P(c.input));
        d.view.type(Box::Output, P("before.png"));
        if (c.chosen) d.view.save_answer = P(*c.chosen);
        d.logic.onBrowseOutput();
        const std::string label = std::string("input '") + c.input + "' chosen " + (c.chosen ? *c.chosen : "none");
        EXPECT_EQ(d.view.save_shown, 1);
        EXPECT_EQ(d.view.input, P(c.input)) << label;
        EXPECT_EQ(d.view.output, P(c.chosen ? *c.chosen : "before.png")) << label;
        EXPECT_EQ(d.view.focus_moves, std::vector<Control>{c.focus}) << label;
        // The output box has text in all rows, so the input alone decides.
        EXPECT_EQ(d.view.optimize_enabled, c.input[0] != '\0') << label;
    }
}

TEST(DialogLogic, DropUsesTheFirstFileOnly) {
    Dialog d;
    // Shows that a drop replaces an output name that was already there.
    d.view.type(Box::Output, P("typed.png"));
    d.view.markStale();
    const PathText first = P("/drop/" + std::string(400, 'd') + ".png");  // longer than 260
    const std::vector<PathText> dropped{first, P("/drop/second.png"), P("/drop/third.png")};
    d.logic.onDrop(dropped);
    EXPECT_EQ(d.view.input, first);
    EXPECT_EQ(d.view.output, P("/drop/" + std::string(400, 'd') + ".opt.png"));
    EXPECT_TRUE(d.view.optimize_enabled);
    EXPECT_EQ(d.view.focus_moves, std::vector<Control>{Control::Optimize});
    EXPECT_EQ(d.view.position, 0u);
    EXPECT_EQ(d.view.text, "");
}

TEST(DialogLogic, DropWithoutAReadableFileIsIgnored) {
    // One list is empty; the other begins with an empty path, and its second, usable file must not
    // be taken instead.
    const std::vector<PathText> nothing, unreadable{PathText(), P("/drop/second.png")};
    for (const auto* dropped : {&nothing, &unreadable}) {
        Dialog d;
        // Typing the input also proposes in.opt.png, the output expected to survive below.
        d.view.type(Box::Input, P("in.png"));
        d.view.markStale();
        d.logic.onDrop(*dropped);
        EXPECT_EQ(d.view.input, P("in.png"));
        EXPECT_EQ(d.view.output, P("in.opt.png"));
        EXPECT_TRUE(d.view.optimize_enabled);
        EXPECT_TRUE(d.view.focus_moves.empty());
        // An ignored drop resets nothing, unlike a cancelled browse.
        EXPECT_EQ(d.view.text, "stale");
    }
}

// Every handler but Optimize leaves the bar at 0 and the text empty, also
// when it changes no box.
TEST(DialogLogic, HandlersResetTheProgress) {
    const std::vector<PathText> dropped{P("d.png")};
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*run)(Dialog&, const std::vector<PathText>&);
    } cases[] = {
        {"edit change", [](Dialog& d, const auto&) { d.logic.onEditChange(); }},
        {"browse input, cancelled", [](Dialog& d, const auto&) { d.logic.onBrowseInput(); }},
        {"browse input, chosen",
         [](Dialog& d, const auto&) {
             d.view.open_answer = P("c.png");
             d.logic.onBrowseInput();
         }},
        {"browse output, cancelled", [](Dialog& d, const auto&) { d.logic.onBrowseOutput(); }},
        {"browse output, chosen",
         [](Dialog& d, const auto&) {
             d.view.save_answer = P("s.png");
             d.logic.onBrowseOutput();
         }},
        {"drop", [](Dialog& d, const auto& files) { d.logic.onDrop(files); }},
    };
    for (const Case& c : cases) {
        Dialog d;
        d.view.input = P("in.png");
        d.view.output = P("out.png");
        d.view.markStale();
        // A value neither the view nor onInit starts with, so a handler that set the range would
        // be noticed.
        d.view.range = 4800;
        c.run(d, dropped);
        EXPECT_EQ(d.view.position, 0u) << c.name;
        EXPECT_EQ(d.view.text, "") << c.name;
        EXPECT_EQ(d.view.range, 4800u) << c.name;  // only the start and the job set the range
    }
}

// Before any work: the output is never the input, and an existing file the
// user did not choose in the save dialog is replaced only on Yes.
TEST(DialogLogic, OptimizeRefusesTheInputAndAsksBeforeReplacing) {
    testing::TempDir dir;
    const PathText in = (dir / "in.png").native(), other = (dir / "notes.txt").native();
    // One byte is enough: these files just have to exist, as the recording job never opens them.
    testing::writeFile(dir / "in.png", {1});
    testing::writeFile(dir / "notes.txt", {2});
    {
        Dialog d;
        d.view.type(Box::Input, in);
        d.view.type(Box::Output, in);
        d.logic.onOptimize();
        // The refusal comes before any job starts and is shown through the text and the result
        // line, not as a warning.
        EXPECT_TRUE(jobCalls.empty());
        EXPECT_EQ(d.view.text, "Error");
        EXPECT_EQ(d.view.result, "the output is the input file");
        EXPECT_FALSE(d.logic.jobRunning());
    }
    for (const bool yes : {false, true}) {
        Dialog d;
        d.view.type(Box::Input, in);
        d.view.type(Box::Output, other);
        d.view.answer_yes = yes;
        d.logic.onOptimize();
        ASSERT_EQ(d.view.questions.size(), 1u);
        EXPECT_EQ(d.view.questions[0], replaceQuestion(other));
        EXPECT_NE(d.view.questions[0].find("notes.txt"), std::string::npos);
        // After a No there is no job to wait for, so this only checks that none is running.
        d.finishJob();
        EXPECT_EQ(jobCalls.size(), yes ? 1u : 0u);
        // A No also clears the old result instead of leaving it in place.
        EXPECT_EQ(d.view.result, yes ? "the result" : "");
    }
    // Chosen in the save dialog, which asked itself; or no file there yet.
    for (const bool chosen : {true, false}) {
        Dialog d;
        d.view.type(Box::Input, in);
        // Set in both rounds but used only by the save dialog. When notes.txt is chosen there, no
        // second question may follow although the file exists; new.png needs none because it does
        // not.
        d.view.save_answer = other;
        if (chosen)
            d.logic.onBrowseOutput();
        else
            d.view.type(Box::Output, (dir / "new.png").native());
        d.logic.onOptimize();
        d.finishJob();
        EXPECT_TRUE(d.view.questions.empty());
        EXPECT_EQ(jobCalls.size(), 1u);
    }
}

TEST(DialogLogic, ResultLineSaysSizesOrWhy) {
    FileReport done;
    done.status = FileStatus::Done;
    done.input_size_known = done.output_size_known = true;
    // 358400 / 1024 is exactly 350, and 229068 / 1024 is about 223.7, shown as 224. The saving is
    // 1 - 229068 / 358400, about 0.361, shown as 36 %.
    done.input_bytes = 358400;
    done.output_bytes = 229068;
    FileReport larger = done;
    // About 351.6 KB, shown as 352. The output grew, and the line says 0 % instead of a negative
    // saving.
    larger.output_bytes = 360000;
    larger.job.damage.crc_mismatches = 1;
    FileReport copied = done;
    // Both sizes are still known here, but the copy takes precedence and they are not shown.
    copied.input_copied = true;
    FileReport failed;
    failed.reason = "cannot write the output: No space left on device";
    const struct {
        // A reference, so the reports above must live as long as the table does.
        const FileReport& report;
        const char* want;
    } cases[] = {
        {done, "350 KB \u2192 224 KB (\u221236 %)"},
        {larger, "350 KB \u2192 352 KB (0 %), input damaged: 1 chunk CRC wrong, written without it"},
        {copied, "not smaller: the input was copied"},
        {failed, "cannot write the output: No space left on device"},
    };
    for (const auto& c : cases) EXPECT_EQ(resultLine(c.report), c.want);
}

}  // namespace
}  // namespace kinetrim::ui
