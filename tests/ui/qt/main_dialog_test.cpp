/*
 * Drives MainDialog through simulated clicks, keys and drag events inside a running Qt event loop,
 * then checks its boxes, labels, bar and the files on disk. Some tests run the dialog's default
 * job; others pass the constructor a job function with known progress values or a slowed one. A
 * click that opens a modal window blocks until that window closes, so its handler has to be set up
 * with onNextModal before the click. The streaming jobs report back through one shared pointer,
 * which a test sets before its job starts and clears at the end.
 */
#include "ui/qt/main_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "job/file_job.h"
#include "job/job.h"
#include "tests/support/png_builder.h"

using kinetrim::ui::MainDialog;
using kinetrim::ui::PathText;

namespace {

// Runs `handle` on the next modal window to appear (a file dialog or a
// message box) while the code under test sits in its exec(). The watch ends
// with `owner`.
void onNextModal(QObject* owner, std::function<void(QWidget*)> handle) {
    // The modal's exec() runs its own event loop, which still delivers timer events, so polling
    // works while the caller is blocked. As a child of `owner`, a timer that never saw a modal is
    // deleted together with the dialog.
    auto* timer = new QTimer(owner);
    auto deadline = std::make_shared<QDeadlineTimer>(30000);
    QObject::connect(timer, &QTimer::timeout, [timer, handle, deadline] {
        QWidget* modal = QApplication::activeModalWidget();
        // Keeps polling until a modal appears or 30 seconds have passed since the call. After that
        // the timer ends without calling `handle`, so the variables the test captured keep their
        // initial values.
        if (modal == nullptr && !deadline->hasExpired()) return;
        // Stopped before `handle` runs, because a handler that closes or clicks something may
        // process events, and another tick would handle the same window twice. deleteLater() is
        // needed because this code runs inside the timer's own signal.
        timer->stop();
        timer->deleteLater();
        if (modal != nullptr) handle(modal);
    });
    timer->start(10);
}

QString qpath(const std::filesystem::path& p) {
    // Uses the dialog's own conversion, so an expected path is turned into text the same way as
    // the one shown in a box.
    return MainDialog::fromPath(p.native());
}

// Jobs that stand in for the real one.
std::string hugeRangeJob(const std::filesystem::path&, const std::filesystem::path&, kinetrim::ProgressSink& progress,
                         kinetrim::JobHooks& hooks) {
    hooks.disableOptimize();
    progress.setRange(48u * 2001u);  // 2000 frames: more than 16 bits
    // 48000 of 96048 is 49.98 percent, hence the "49 %" below. The maximum is the value that needs
    // the width: cut to 16 bits, 96048 would become 30512, less than the position.
    progress.setPosition(48u * 1000u);
    progress.setText("49 %");
    return {};
}
std::string fullRangeJob(const std::filesystem::path&, const std::filesystem::path&, kinetrim::ProgressSink& progress,
                         kinetrim::JobHooks&) {
    // Larger than the int a QProgressBar takes, so the dialog has to scale it. The position is
    // exactly half of the maximum, which makes a wrong scale easy to see.
    progress.setRange(0xFFFFFFF0u);
    progress.setPosition(0x7FFFFFF8u);
    return {};
}

// Clicks Optimize and runs the event loop until the job has ended.
bool optimizeAndWait(MainDialog& d) {
    QTest::mouseClick(d.optimizeButton(), Qt::LeftButton);
    // qWaitFor keeps processing events, so queued progress and modal handlers run meanwhile. True
    // only means that no job is running any more, not that one succeeded or even started; callers
    // check the labels for that. False means the job was still running after 60 seconds.
    return QTest::qWaitFor([&] { return !d.jobRunning(); }, 60000);
}

// The real job forced onto the streaming path with its decoding ahead on a
// thread of its own; each report slowed a little, so the dialog's loop can be
// seen answering while the job runs, and counted by the thread it came from.
struct StreamWatch {
    // Guards `threads`, which several job threads may insert into at once. `streamed` is written
    // once by the job function after optimizeFile returns, and the test reads it after the job has
    // ended.
    std::mutex lock;
    std::set<std::thread::id> threads;
    bool streamed = false;
};
// The job functions have a fixed signature with no room for test data, so they reach the watch
// through this pointer. SlowSink uses it without a null check: it must point to a live StreamWatch
// for as long as a job using SlowSink runs, even in a test that reads nothing from it.
StreamWatch* streamWatch = nullptr;
// Passes each call on to the dialog's sink. Only setPosition records the calling thread and
// pauses; range and text go straight through.
class SlowSink final : public kinetrim::ProgressSink {
public:
    explicit SlowSink(kinetrim::ProgressSink& to, int pause_ms = 3) : to_(to), pause_ms_(pause_ms) {}
    void setRange(std::uint32_t maximum) override { to_.setRange(maximum); }
    void setPosition(std::uint32_t position) override {
        {
            // The inner block releases the lock before the report is passed on and before the
            // sleep, so one thread's pause does not hold up another thread's insert.
            const std::lock_guard<std::mutex> hold(streamWatch->lock);
            streamWatch->threads.insert(std::this_thread::get_id());
        }
        to_.setPosition(position);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
    }
    void setText(std::string_view text) override { to_.setText(text); }

private:
    kinetrim::ProgressSink& to_;
    int pause_ms_;
};
std::string streamedJob(const std::filesystem::path& in, const std::filesystem::path& out,
                        kinetrim::ProgressSink& progress, kinetrim::JobHooks& hooks) {
    kinetrim::JobOptions options;
    options.stream = true;
    options.threads = 4;
    SlowSink slow(progress);
    const kinetrim::FileReport report = kinetrim::optimizeFile(in, out, slow, hooks, options);
    // Needs both conditions: a job that finished without streaming, or one that streamed and then
    // failed, leaves this false and fails the test.
    streamWatch->streamed = report.job.streamed && report.status == kinetrim::FileStatus::Done;
    return kinetrim::ui::resultLine(report);
}

// The same, slowed to a quarter of a second per report: uncancelled, it
// runs for over half a minute.
std::string endlessStreamedJob(const std::filesystem::path& in, const std::filesystem::path& out,
                               kinetrim::ProgressSink& progress, kinetrim::JobHooks& hooks) {
    kinetrim::JobOptions options;
    options.stream = true;
    options.threads = 4;
    SlowSink slow(progress, 250);
    return kinetrim::ui::resultLine(kinetrim::optimizeFile(in, out, slow, hooks, options));
}

// 96 x 96 RGBA, a 4 x 4 square walking over 40 frames.
kinetrim::testing::Bytes walkingSquare() {
    // The square moves two pixels right and one down per frame. In the last frame, k = 39, it
    // covers columns 78 to 81 and rows 39 to 42, still inside the 96 x 96 image, so the index
    // below stays in range. Raising the frame count or the step needs this checked again.
    constexpr std::uint32_t kSide = 96, kFrames = 40;
    kinetrim::testing::PngBuilder png;
    png.ihdr(kSide, kSide, 8, 6).actl(kFrames);
    for (std::uint32_t k = 0; k < kFrames; ++k) {
        kinetrim::testing::Bytes rows(std::size_t{kSide} * kSide * 4, 0);
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 4; ++x) {
                // Four bytes per pixel: for k = 1 and x = y = 0 the offset is (96 + 2) * 4 = 392.
                // The other pixels stay zero, which is fully transparent. Green grows by 6 per
                // frame, up to 234, so it fits a byte and no two frames show the same colour.
                std::uint8_t* p = &rows[((y + k) * kSide + x + 2 * k) * 4];
                p[0] = 200, p[1] = static_cast<std::uint8_t>(k * 6), p[3] = 255;
            }
        const kinetrim::testing::Bytes data = kinetrim::testing::imageData(rows, kSide * 4);
        png.fctl(kSide, kSide, 0, 0);
        // In an APNG whose default image is also the first frame, that frame's data goes into IDAT
        // and each later frame's into fdAT, each after its own fcTL.
        if (k == 0)
            png.idat(data);
        else
            png.fdat(data);
    }
    return png.iend().bytes;
}

}  // namespace

// Qt Test runs each private slot as a test of its own, except drop_data, which supplies the rows
// for drop. Tests build their own dialogs, so no text, focus or progress carries over from one to
// the next.
class TestMainDialog : public QObject {
    Q_OBJECT

private slots:
    void layoutTextsAndTabOrder();
    void typingEnablesAndClearingDisables();
    void startWithAPathFocusesOptimize();
    void escapeDoesNotCloseButTheCloseBoxDoes();
    void drop_data();
    void drop();
    void browseInputChoosesAFile();
    void browseOutputCancelled();
    void optimizeOnAFileThatIsNoPng();
    void optimizeOnARealFile();
    void resultLineAndWhatMayBeReplaced();
    void progressRangesBeyondSixteenBits();
    void streamedJobShowsProgressWhileTheDialogAnswers();
    void closingCancelsTheJobAndLeavesNoOutput();
    void screenshot();
};

void TestMainDialog::layoutTextsAndTabOrder() {
    MainDialog d;
    d.start(PathText());
    QCOMPARE(d.windowTitle(), QStringLiteral("Kinetrim 1.2"));
    // A missing resource still gives a non-null icon, but one without pixels.
    QVERIFY(QFile::exists(QStringLiteral(":/kinetrim.png")));
    QVERIFY(!d.windowIcon().pixmap(48, 48).isNull());
    QVERIFY(!(d.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(d.minimumSize(), d.maximumSize());  // no sizing border
    QStringList labels;
    for (QLabel* l : d.findChildren<QLabel*>()) labels << l->text();
    QVERIFY(labels.contains("Input file"));
    QVERIFY(labels.contains("Output file"));
    QCOMPARE(d.browseInputButton()->text(), QStringLiteral("..."));
    QCOMPARE(d.browseOutputButton()->text(), QStringLiteral("..."));
    QCOMPARE(d.optimizeButton()->text(), QStringLiteral("Optimize"));
    QVERIFY(!d.optimizeButton()->isEnabled());
    QVERIFY(!d.progressBar()->isTextVisible());
    QCOMPARE(d.percentLabel()->text(), QString());
    QCOMPARE(d.progressBar()->maximum(), 48);
    QVERIFY(d.percentLabel()->alignment() & Qt::AlignRight);
    // Qt makes a push button in a QDialog auto-default unless told otherwise, and Enter in a text
    // box would then press one.
    for (QPushButton* b : d.findChildren<QPushButton*>()) QVERIFY(!b->autoDefault() && !b->isDefault());
    // The boxes and buttons stack in the same rows as the Windows template.
    QVERIFY(d.inputBox()->geometry().bottom() < d.outputBox()->geometry().top());
    QVERIFY(d.outputBox()->geometry().bottom() < d.progressBar()->geometry().top());
    QVERIFY(d.progressBar()->geometry().bottom() < d.optimizeButton()->geometry().top());
    QVERIFY(d.inputBox()->geometry().right() < d.browseInputButton()->geometry().left());

    // The input goes first, because changing it also rewrites the output box with a proposed name.
    d.inputBox()->setText("in.png");
    d.outputBox()->setText("out.png");  // Optimize enabled, so it is in the chain
    d.show();
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QVERIFY(d.inputBox()->hasFocus());  // first in tab order
    const QWidget* order[] = {d.browseInputButton(), d.outputBox(), d.browseOutputButton(), d.optimizeButton(),
                              d.inputBox()};
    // Five Tab presses lead back to the input box, so the loop also proves that no other widget,
    // such as a label or the bar, takes the focus in between.
    for (const QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void TestMainDialog::typingEnablesAndClearingDisables() {
    MainDialog d;
    d.start(PathText());
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    // A typed input proposes its output name, as browsing and dropping do.
    QTest::keyClicks(d.inputBox(), "in.png");
    QCOMPARE(d.outputBox()->text(), QStringLiteral("in.opt.png"));
    QVERIFY(d.optimizeButton()->isEnabled());
    d.percentLabel()->setText("Done");  // as a finished job leaves it
    d.resultLabel()->setText("1 KB");
    d.outputBox()->selectAll();
    QTest::keyClick(d.outputBox(), Qt::Key_Delete);
    QVERIFY(!d.optimizeButton()->isEnabled());
    QCOMPARE(d.percentLabel()->text(), QString());
    QCOMPARE(d.resultLabel()->text(), QString());
    QTest::keyClicks(d.outputBox(), "out.png");
    QVERIFY(d.optimizeButton()->isEnabled());
    // The input becomes "in.pngx". Everything from the last dot is replaced, so the proposal is
    // "in.opt.png" again, and the hand-typed "out.png" is overwritten.
    QTest::keyClicks(d.inputBox(), "x");  // another input: its name again
    QCOMPARE(d.outputBox()->text(), QStringLiteral("in.opt.png"));
    d.inputBox()->selectAll();
    QTest::keyClick(d.inputBox(), Qt::Key_Delete);
    QVERIFY(!d.optimizeButton()->isEnabled());
}

void TestMainDialog::startWithAPathFocusesOptimize() {
    MainDialog d;
    // The folder name has a dot too: cutting at the first dot instead of the last would propose
    // "/anim.opt.png".
    d.start("/anim.old/walk.png");
    QCOMPARE(d.inputBox()->text(), QStringLiteral("/anim.old/walk.png"));
    QCOMPARE(d.outputBox()->text(), QStringLiteral("/anim.old/walk.opt.png"));
    QVERIFY(d.optimizeButton()->isEnabled());
    d.show();
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QVERIFY(d.optimizeButton()->hasFocus());
}

void TestMainDialog::escapeDoesNotCloseButTheCloseBoxDoes() {
    MainDialog d;
    d.start(PathText());
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    // A plain QDialog closes on Escape. The key is sent to the dialog and to a text box, since a
    // line edit passes keys it does not use on to its parent.
    QTest::keyClick(&d, Qt::Key_Escape);
    QTest::keyClick(d.inputBox(), Qt::Key_Escape);
    QVERIFY(d.isVisible());
    QVERIFY(d.close());
    QVERIFY(!d.isVisible());
}

// Each row gives the dropped URLs, whether the drag must be accepted, and the input box text
// expected afterwards. "kept.png" is what drop() puts there beforehand, so the refused row expects
// no change.
void TestMainDialog::drop_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("input");
    const QUrl a = QUrl::fromLocalFile("/drop/a.png"), b = QUrl::fromLocalFile("/drop/b.png");
    const QUrl web("https://example.invalid/c.png");
    // Longer than the 260 characters a fixed buffer would take.
    const QString long_path = "/drop/" + QString(300, 'l') + ".png";
    QTest::newRow("one file") << QList<QUrl>{a} << true << "/drop/a.png";
    QTest::newRow("several files: the first") << QList<QUrl>{a, b} << true << "/drop/a.png";
    QTest::newRow("long path") << QList<QUrl>{QUrl::fromLocalFile(long_path)} << true << long_path;
    QTest::newRow("web address only") << QList<QUrl>{web} << false << "kept.png";
    // The first local file counts, not the first URL: the web address is passed over and b.png is
    // taken.
    QTest::newRow("web address, then a file") << QList<QUrl>{web, b} << true << "/drop/b.png";
}

void TestMainDialog::drop() {
    QFETCH(QList<QUrl>, urls);
    QFETCH(bool, accepted);
    QFETCH(QString, input);
    MainDialog d;
    d.start(PathText());
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    // Gives the dialog something to lose: a refused drop must leave this name, the output proposed
    // from it and the "Done" label as they are, while an accepted one replaces the names and
    // clears the label.
    d.inputBox()->setText("kept.png");
    d.percentLabel()->setText("Done");
    QMimeData data;
    data.setUrls(urls);
    const QPoint pos = d.rect().center();
    QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    // Sent even when the drag was refused, which a real drag would not do, so the drop handler has
    // to turn the URLs down by itself. sendEvent delivers at once, so the results can be read on
    // the next line.
    QDropEvent dropped(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &dropped);
    QCOMPARE(d.inputBox()->text(), input);
    if (accepted) {
        QCOMPARE(d.outputBox()->text(), input.left(input.lastIndexOf('.')) + ".opt.png");
        QVERIFY(d.optimizeButton()->isEnabled());
        QVERIFY(d.optimizeButton()->hasFocus());
        QCOMPARE(d.percentLabel()->text(), QString());
    } else {
        QCOMPARE(d.outputBox()->text(), QStringLiteral("kept.opt.png"));
        QCOMPARE(d.percentLabel()->text(), QStringLiteral("Done"));
    }
}

void TestMainDialog::browseInputChoosesAFile() {
    kinetrim::testing::TempDir dir;
    const auto file = dir / "walk.png";
    // These bytes are no PNG, yet Optimize is expected to be enabled after the choice: the content
    // only matters once a job runs.
    kinetrim::testing::writeFile(file, {1, 2, 3});
    MainDialog d;
    d.start(PathText());
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.outputBox()->setText("typed-by-hand.png");
    QString title;
    QStringList types, patterns;
    // Both start at a value other than the expected one, so the test fails if the handler never
    // ran.
    QFileDialog::FileMode mode = QFileDialog::Directory;
    QFileDialog::AcceptMode accept = QFileDialog::AcceptSave;
    onNextModal(&d, [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (dialog == nullptr) {
            w->close();
            return;
        }
        title = dialog->windowTitle();
        // What the user picks from, and what the listing then matches.
        if (auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < combo->count(); ++i) types << combo->itemText(i);
        if (auto* model = dialog->findChild<QFileSystemModel*>()) patterns = model->nameFilters();
        mode = dialog->fileMode();
        accept = dialog->acceptMode();
        // Typed as a user would: selectFile() races with the folder's loading.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            dialog->close();
            return;
        }
        name->setText(qpath(file));
        // The call is virtual, so QFileDialog's own accept() still runs and takes the typed name.
        static_cast<QDialog*>(dialog)->accept();  // public in QDialog
    });
    // Returns only after the file dialog has closed, so the captured values are filled in by the
    // comparisons below.
    QTest::mouseClick(d.browseInputButton(), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Animated PNG Input"));
    QCOMPARE(types, (QStringList{"Animations (*.png;*.apng;*.gif;*.webp)", "Animated PNG Files (*.png;*.apng)",
                                 "All Files (*.*)"}));
    QCOMPARE(patterns, (QStringList{"*.png", "*.apng", "*.gif", "*.webp"}));
    QCOMPARE(mode, QFileDialog::ExistingFile);
    QCOMPARE(accept, QFileDialog::AcceptOpen);
    QCOMPARE(d.inputBox()->text(), qpath(file));
    QCOMPARE(d.outputBox()->text(), qpath(dir / "walk.opt.png"));  // the typed name is replaced
    QVERIFY(d.optimizeButton()->isEnabled());
    // The focus goes back to the dialog with its window.
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QVERIFY(d.optimizeButton()->hasFocus());
}

void TestMainDialog::browseOutputCancelled() {
    MainDialog d;
    d.start(PathText());
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.inputBox()->setText("in.png");
    d.outputBox()->setText("out.png");
    d.percentLabel()->setText("Done");
    QString title;
    bool confirms_overwrite = false;
    QFileDialog::AcceptMode accept = QFileDialog::AcceptOpen;
    QString suffix;
    QStringList selected;
    onNextModal(&d, [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (dialog == nullptr) {
            w->close();
            return;
        }
        title = dialog->windowTitle();
        confirms_overwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        accept = dialog->acceptMode();
        suffix = dialog->defaultSuffix();
        selected = dialog->selectedFiles();
        // Cancelling must keep the output name, but the old "Done" is still cleared and the focus
        // moves to the output box.
        dialog->reject();
    });
    QTest::mouseClick(d.browseOutputButton(), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Animated PNG Output"));
    QCOMPARE(accept, QFileDialog::AcceptSave);
    QVERIFY(confirms_overwrite);
    QCOMPARE(suffix, QStringLiteral("png"));
    // The dialog reports absolute paths while the box holds a relative name, so only the end is
    // compared.
    QVERIFY2(selected.size() == 1 && selected.front().endsWith(QStringLiteral("/out.png")),
             qPrintable(selected.join(',')));
    QCOMPARE(d.outputBox()->text(), QStringLiteral("out.png"));
    QCOMPARE(d.percentLabel()->text(), QString());
    d.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QVERIFY(d.outputBox()->hasFocus());  // the input box holds text
}

void TestMainDialog::optimizeOnAFileThatIsNoPng() {
    kinetrim::testing::TempDir dir;
    const auto file = dir / "notes.txt";
    // Six bytes, shorter than the eight-byte signature that opens a PNG.
    kinetrim::testing::writeFile(file, {'n', 'o', ' ', 'p', 'n', 'g'});
    MainDialog d;
    d.start(file.native());
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QString warning, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    onNextModal(&d, [&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            warning = box->text();
            caption = box->windowTitle();
            icon = box->icon();
        }
        // Closes whatever appeared, message box or not; a modal left open would keep its exec()
        // from returning.
        w->close();
    });
    QVERIFY(optimizeAndWait(d));
    QCOMPARE(warning, QStringLiteral("Error while loading Input file"));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(caption, QString());
    QCOMPARE(d.percentLabel()->text(), QString());
    QVERIFY(d.resultLabel()->text().startsWith(QStringLiteral("not a PNG")));  // the reason under the bar
    QCOMPARE(d.progressBar()->value(), 0);
    QVERIFY(!d.optimizeButton()->isEnabled());
    QVERIFY(!std::filesystem::exists(dir / "notes.opt.png"));
}

void TestMainDialog::optimizeOnARealFile() {
    kinetrim::testing::TempDir dir;
    const auto file = dir / "dot.png";
    // A 2 x 2 RGB image.
    kinetrim::testing::writeFile(
        file, kinetrim::testing::PngBuilder()
                  .ihdr(2, 2, 8, 2)
                  .idat(kinetrim::testing::imageData({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}, 6))
                  .iend()
                  .bytes);
    MainDialog d;
    d.start(file.native());
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QString warning;
    // No modal is expected here. If one does appear, its text is kept for the comparison below and
    // it is closed, so the test fails with a message instead of hanging.
    onNextModal(&d, [&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) warning = box->text();
        w->close();
    });
    QVERIFY(optimizeAndWait(d));
    QCOMPARE(warning, QString());
    QCOMPARE(d.percentLabel()->text(), QStringLiteral("Done"));
    QCOMPARE(d.progressBar()->value(), d.progressBar()->maximum());
    QVERIFY(!d.optimizeButton()->isEnabled());
    // As small as it gets already: the larger encoding is not written.
    QCOMPARE(d.resultLabel()->text(), QStringLiteral("not smaller: the input was copied"));
    QVERIFY(kinetrim::testing::readFile(dir / "dot.opt.png") == kinetrim::testing::readFile(file));
}

// The sizes under the bar; the output is never the input, and a file the
// user did not choose in the save dialog is replaced only on Yes.
void TestMainDialog::resultLineAndWhatMayBeReplaced() {
    kinetrim::testing::TempDir dir;
    const auto file = dir / "walk.png";
    kinetrim::testing::writeFile(file, walkingSquare());
    const kinetrim::testing::Bytes original = kinetrim::testing::readFile(file);
    MainDialog d;
    d.start(file.native());
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QVERIFY(optimizeAndWait(d));
    QCOMPARE(d.percentLabel()->text(), QStringLiteral("Done"));
    const QString result = d.resultLabel()->text();
    // A real reduction shows a minus sign, U+2212 and not the ASCII hyphen, between the two sizes
    // and the closing percentage.
    QVERIFY2(result.contains(QStringLiteral(" KB \u2192 ")) && result.endsWith(QStringLiteral(" %)")) &&
                 result.contains(QChar(0x2212)),
             qPrintable(result));

    // A finished run leaves Optimize disabled; changing a box enables it again, which the next
    // click depends on.
    d.outputBox()->setText(qpath(file));
    QVERIFY(optimizeAndWait(d));
    QCOMPARE(d.percentLabel()->text(), QStringLiteral("Error"));
    QCOMPARE(d.resultLabel()->text(), QStringLiteral("the output is the input file"));
    QVERIFY(kinetrim::testing::readFile(file) == original);

    const auto precious = dir / "precious.txt";
    kinetrim::testing::writeFile(precious, {'k', 'e', 'e', 'p'});
    d.outputBox()->setText(qpath(precious));
    // No comes first, while the file still holds "keep" and can be checked untouched. The second
    // pass clicks again without an edit, so Optimize has to stay enabled after a No, and the
    // question has to be asked again.
    for (const bool yes : {false, true}) {
        QString question;
        bool no_is_default = false;
        onNextModal(&d, [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr) {
                w->close();
                return;
            }
            question = box->text();
            no_is_default = box->defaultButton() == box->button(QMessageBox::No);
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        QVERIFY(optimizeAndWait(d));
        QVERIFY2(question.contains(qpath(precious)), qPrintable(question));
        QVERIFY(no_is_default);
        if (!yes) {
            QVERIFY(kinetrim::testing::readFile(precious) == (kinetrim::testing::Bytes{'k', 'e', 'e', 'p'}));
            QCOMPARE(d.percentLabel()->text(), QString());
        }
    }
    QCOMPARE(d.percentLabel()->text(), QStringLiteral("Done"));
    // The old content was four bytes and a PNG signature alone is eight, so a larger file shows
    // that it was replaced by more than a bare signature.
    QVERIFY(kinetrim::testing::readFile(precious).size() > 8);
}

void TestMainDialog::progressRangesBeyondSixteenBits() {
    {
        MainDialog d(hugeRangeJob);
        d.start("in.png");
        QVERIFY(optimizeAndWait(d));
        QCOMPARE(d.progressBar()->maximum(), 48 * 2001);
        QCOMPARE(d.progressBar()->value(), 48 * 1000);
        QCOMPARE(d.percentLabel()->text(), QStringLiteral("49 %"));
        QVERIFY(!d.optimizeButton()->isEnabled());
    }
    {
        MainDialog d(fullRangeJob);
        d.start("in.png");
        QVERIFY(optimizeAndWait(d));
        // The largest int is 0x7FFFFFFF, so the range 0xFFFFFFF0 is halved to 0x7FFFFFF8 and the
        // position 0x7FFFFFF8 to 0x3FFFFFFC, which keeps their ratio.
        QCOMPARE(d.progressBar()->maximum(), 0x7FFFFFF8);
        QCOMPARE(d.progressBar()->value(), 0x3FFFFFFC);  // still half way
    }
}

void TestMainDialog::streamedJobShowsProgressWhileTheDialogAnswers() {
    kinetrim::testing::TempDir dir;
    const auto file = dir / "walk.png";
    kinetrim::testing::writeFile(file, walkingSquare());
    // Declared before the dialog and so destroyed after it.
    StreamWatch watch;
    streamWatch = &watch;
    MainDialog d(streamedJob);
    d.start(file.native());
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    // The dialog's own loop, sampled while the job runs: a percentage between
    // the ends shows both that the reports arrive and that the loop answers.
    QStringList seen;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (d.jobRunning()) seen.push_back(d.percentLabel()->text());
    });
    // Ticks only while the dialog's thread processes events, here inside optimizeAndWait. A
    // blocked loop would collect no samples at all.
    sampler.start(5);
    QVERIFY(optimizeAndWait(d));
    sampler.stop();
    QVERIFY(watch.streamed);
    QCOMPARE(d.percentLabel()->text(), QStringLiteral("Done"));
    QCOMPARE(d.progressBar()->value(), d.progressBar()->maximum());
    const bool midway = std::any_of(seen.begin(), seen.end(), [](const QString& t) {
        return t.endsWith(QStringLiteral(" %")) && t != QStringLiteral("0 %") && t != QStringLiteral("100 %");
    });
    QVERIFY2(midway, qPrintable(seen.join(u',')));
    // Reports came from the job's threads, the decoding ahead among them.
    QVERIFY(watch.threads.size() >= 2);
    // The current thread runs the dialog; if its id were in the set, part of the work would have
    // run there and held up the window.
    QVERIFY(!watch.threads.count(std::this_thread::get_id()));
    QVERIFY(kinetrim::testing::readFile(dir / "walk.opt.png").size() > 8);
    streamWatch = nullptr;
}

void TestMainDialog::closingCancelsTheJobAndLeavesNoOutput() {
    kinetrim::testing::TempDir dir;
    const auto file = dir / "walk.png";
    kinetrim::testing::writeFile(file, walkingSquare());
    StreamWatch watch;
    streamWatch = &watch;
    MainDialog d(endlessStreamedJob);
    d.start(file.native());
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    // Not optimizeAndWait, because the dialog has to be closed while the job is still running.
    QTest::mouseClick(d.optimizeButton(), Qt::LeftButton);
    // A position above zero proves that the job is under way, so the close below interrupts real
    // work and not a job that has yet to begin.
    QVERIFY(QTest::qWaitFor([&] { return d.progressBar()->value() > 0; }, 20000));
    // Closing succeeds and hides the window at once, without waiting for the job. The dialog
    // object lives on in this function, so jobRunning() and the labels can still be read.
    QVERIFY(d.close());
    QVERIFY(!d.isVisible());
    // Stopped at its next check, long before its own end (many seconds).
    QVERIFY(QTest::qWaitFor([&] { return !d.jobRunning(); }, 10000));
    QVERIFY(d.percentLabel()->text() != QStringLiteral("Done"));
    QVERIFY(d.resultLabel()->text().isEmpty());
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    QCOMPARE(left, std::vector<std::string>{"walk.png"});  // no output, no temporary file
    streamWatch = nullptr;
}

void TestMainDialog::screenshot() {
    const QString artifacts = qEnvironmentVariable("KINETRIM_ARTIFACTS");
    if (artifacts.isEmpty()) QSKIP("KINETRIM_ARTIFACTS is not set");
    // This job never opens its files, so the path below need not exist, and it leaves the bar
    // about half full for the picture.
    MainDialog d(hugeRangeJob);
    d.start("/home/user/stickers/wave.png");
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QVERIFY(optimizeAndWait(d));
    QVERIFY(QDir().mkpath(artifacts));
    QVERIFY(d.grab().save(artifacts + "/qt-dialog.png"));
}

// Supplies main() with a QApplication, which widgets need. The .moc file is included below because
// a Q_OBJECT class defined in a .cpp file needs its generated code in the same file.
QTEST_MAIN(TestMainDialog)
#include "main_dialog_test.moc"
