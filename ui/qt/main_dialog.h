// The main dialog on Qt Widgets: the shared dialog logic bound to a line
// edit per path, two browse buttons, a progress bar with its percentage text,
// and the Optimize button. Laid out in the same dialog units as the Windows
// template, so both front ends look alike.
#pragma once

#include <QDialog>

#include "ui/dialog_logic.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kinetrim::ui {

class MainDialog final : public QDialog, private DialogView {
    Q_OBJECT

public:
    explicit MainDialog(JobRunner job = runJob, QWidget* parent = nullptr);

    // Initialises the boxes and the progress from the command line's path.
    void start(const PathText& initial_input_path);

    QLineEdit* inputBox() const { return input_; }
    QLineEdit* outputBox() const { return output_; }
    QPushButton* browseInputButton() const { return browse_input_; }
    QPushButton* browseOutputButton() const { return browse_output_; }
    QPushButton* optimizeButton() const { return optimize_; }
    QProgressBar* progressBar() const { return progress_; }
    QLabel* percentLabel() const { return percent_; }
    QLabel* resultLabel() const { return result_; }
    bool jobRunning() const { return logic_.jobRunning(); }

    static PathText toPath(const QString& text);
    static QString fromPath(const PathText& path);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // A running job is cancelled; the window closes at once.
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    PathText boxText(Box box) override;
    void setBoxText(Box box, const PathText& text) override;
    void setOptimizeEnabled(bool enabled) override;
    void focus(Control control) override;
    void focusWhenShown(Control control) override;
    bool chooseInputFile(PathText& path) override;
    bool chooseOutputFile(PathText& path) override;
    void showWarning(std::string_view text) override;
    bool askYesNo(std::string_view text) override;
    void setResultText(std::string_view text) override;
    void setRange(std::uint32_t maximum) override;
    void setPosition(std::uint32_t position) override;
    void setText(std::string_view text) override;
    void watchJob(bool on) override;

    QLineEdit* box(Box which) const { return which == Box::Input ? input_ : output_; }
    QWidget* control(Control which) const;
    bool chooseFile(bool save, PathText& path);

    QLineEdit* input_ = nullptr;
    QLineEdit* output_ = nullptr;
    QPushButton* browse_input_ = nullptr;
    QPushButton* browse_output_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* result_ = nullptr;
    QPushButton* optimize_ = nullptr;
    QTimer* job_timer_ = nullptr;
    unsigned bar_shift_ = 0;
    // Last: destroyed first, it waits for a running job, which touches no widget.
    DialogLogic logic_;
};

}  // namespace kinetrim::ui
