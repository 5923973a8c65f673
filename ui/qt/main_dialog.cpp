#include "ui/qt/main_dialog.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <vector>

namespace kinetrim::ui {

namespace {

// Dialog units as Windows defines them: a quarter of the font's average
// character width horizontally, an eighth of its height vertically.
struct DialogUnits {
    double x, y;
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        x = metrics.horizontalAdvance(alphabet) / 52.0 / 4.0;
        y = metrics.height() / 8.0;
    }
    QRect rect(int left, int top, int width, int height) const {
        return QRect(qRound(left * x), qRound(top * y), qRound(width * x), qRound(height * y));
    }
};

std::vector<PathText> droppedFiles(const QMimeData* data) {
    std::vector<PathText> files;
    if (data == nullptr || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files.push_back(MainDialog::toPath(url.toLocalFile()));
    return files;
}

QPushButton* makeButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // No default button: Enter presses nothing by itself.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Qt reads a filter's patterns from its last parentheses, separated by
// spaces, and shows the text before them when details are hidden: the name
// keeps its Windows form, and the patterns follow it in Qt's. "*.*" would
// leave out names without a dot, which Linux file names often are.
QStringList nameFilters() {
    QStringList filters;
    for (const BrowseFilter& filter : kBrowseFilters) {
        QStringList patterns;
        for (const QString& pattern : QString::fromLatin1(filter.patterns.data(), qsizetype(filter.patterns.size()))
                                          .split(u';', Qt::SkipEmptyParts))
            patterns.push_back(pattern == QStringLiteral("*.*") ? QStringLiteral("*") : pattern);
        filters.push_back(QString::fromLatin1(filter.name.data(), qsizetype(filter.name.size())) +
                          QStringLiteral(" (") + patterns.join(u' ') + u')');
    }
    return filters;
}

}  // namespace

PathText MainDialog::toPath(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

QString MainDialog::fromPath(const PathText& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

MainDialog::MainDialog(JobRunner job, QWidget* parent) : QDialog(parent), logic_(*this, job) {
    setWindowTitle(QStringLiteral("Kinetrim 1.2"));
    setWindowIcon(QIcon(QStringLiteral(":/kinetrim.png")));
    // Caption, system menu and minimize box; no maximize box, no sizing border.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setAcceptDrops(true);

    // Created in the template's order, which is also the tab order.
    auto* input_label = new QLabel(QStringLiteral("Input file"), this);
    input_ = new QLineEdit(this);
    input_->setObjectName(QStringLiteral("inputPath"));
    browse_input_ = makeButton(QStringLiteral("..."), this);
    browse_input_->setObjectName(QStringLiteral("browseInput"));
    auto* output_label = new QLabel(QStringLiteral("Output file"), this);
    output_ = new QLineEdit(this);
    output_->setObjectName(QStringLiteral("outputPath"));
    browse_output_ = makeButton(QStringLiteral("..."), this);
    browse_output_->setObjectName(QStringLiteral("browseOutput"));
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setTextVisible(false);
    percent_ = new QLabel(QStringLiteral("         "), this);
    percent_->setObjectName(QStringLiteral("percent"));
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("result"));
    result_->setTextFormat(Qt::PlainText);
    optimize_ = makeButton(QStringLiteral("Optimize"), this);
    optimize_->setObjectName(QStringLiteral("optimize"));
    optimize_->setEnabled(false);

    const DialogUnits du(font());
    input_label->setGeometry(du.rect(8, 9, 80, 8));
    input_->setGeometry(du.rect(8, 20, 258, 12));
    browse_input_->setGeometry(du.rect(274, 20, 18, 12));
    output_label->setGeometry(du.rect(8, 39, 80, 8));
    output_->setGeometry(du.rect(8, 50, 258, 12));
    browse_output_->setGeometry(du.rect(274, 50, 18, 12));
    progress_->setGeometry(du.rect(8, 75, 258, 8));
    percent_->setGeometry(du.rect(270, 75, 22, 8));
    result_->setGeometry(du.rect(8, 85, 284, 8));
    optimize_->setGeometry(du.rect(119, 95, 60, 16));
    setFixedSize(du.rect(0, 0, 300, 120).size());

    for (QWidget* w :
         {static_cast<QWidget*>(input_label), static_cast<QWidget*>(output_label), static_cast<QWidget*>(progress_),
          static_cast<QWidget*>(percent_), static_cast<QWidget*>(result_)})
        w->setFocusPolicy(Qt::NoFocus);
    setTabOrder(input_, browse_input_);
    setTabOrder(browse_input_, output_);
    setTabOrder(output_, browse_output_);
    setTabOrder(browse_output_, optimize_);

    connect(input_, &QLineEdit::textChanged, this, [this] { logic_.onEditChange(); });
    connect(output_, &QLineEdit::textChanged, this, [this] { logic_.onEditChange(); });
    connect(browse_input_, &QPushButton::clicked, this, [this] { logic_.onBrowseInput(); });
    connect(browse_output_, &QPushButton::clicked, this, [this] { logic_.onBrowseOutput(); });
    connect(optimize_, &QPushButton::clicked, this, [this] { logic_.onOptimize(); });
    job_timer_ = new QTimer(this);
    job_timer_->setInterval(30);
    connect(job_timer_, &QTimer::timeout, this, [this] { logic_.onJobTick(); });
}

void MainDialog::start(const PathText& initial_input_path) {
    logic_.onInit(initial_input_path);
}

void MainDialog::closeEvent(QCloseEvent* event) {
    logic_.onClose();
    QDialog::closeEvent(event);
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
    // Escape does not close the dialog; only the close box does.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MainDialog::dragEnterEvent(QDragEnterEvent* event) {
    if (!droppedFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void MainDialog::dropEvent(QDropEvent* event) {
    const std::vector<PathText> files = droppedFiles(event->mimeData());
    if (files.empty()) return;
    event->acceptProposedAction();
    logic_.onDrop(files);
}

PathText MainDialog::boxText(Box which) {
    return toPath(box(which)->text());
}

void MainDialog::setBoxText(Box which, const PathText& text) {
    const QString value = fromPath(text);
    // QLineEdit signals only real changes; the logic expects a notification
    // for every set, as an edit control gives.
    if (box(which)->text() == value)
        logic_.onEditChange();
    else
        box(which)->setText(value);
}

void MainDialog::setOptimizeEnabled(bool enabled) {
    optimize_->setEnabled(enabled);
}

QWidget* MainDialog::control(Control which) const {
    switch (which) {
        case Control::InputPath:
            return input_;
        case Control::BrowseInput:
            return browse_input_;
        case Control::OutputPath:
            return output_;
        case Control::BrowseOutput:
            return browse_output_;
        case Control::Optimize:
            return optimize_;
    }
    return input_;
}

void MainDialog::focus(Control which) {
    control(which)->setFocus(Qt::OtherFocusReason);
}

// A widget focused while its window is hidden takes the focus when the
// window is shown.
void MainDialog::focusWhenShown(Control which) {
    focus(which);
}

bool MainDialog::chooseFile(bool save, PathText& path) {
    QFileDialog dialog(this, save ? QStringLiteral("Animated PNG Output") : QStringLiteral("Animated PNG Input"));
    // The names are shown as they are; the patterns Qt matches follow them
    // (set before the filters, which are laid out as they are added).
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(nameFilters());
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A save asks before replacing an existing file (Qt's default).
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Opened where the box's path is; the save dialog offers its name.
    if (!path.empty()) {
        const QString current = fromPath(path);
        if (save)
            dialog.selectFile(current);
        else
            dialog.setDirectory(QFileInfo(current).absolutePath());
    }
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return false;
    path = toPath(files.front());
    return true;
}

bool MainDialog::chooseInputFile(PathText& path) {
    return chooseFile(false, path);
}
bool MainDialog::chooseOutputFile(PathText& path) {
    return chooseFile(true, path);
}

void MainDialog::showWarning(std::string_view text) {
    // No caption of its own: the platform shows its default one.
    QMessageBox box(QMessageBox::Warning, QString(), QString::fromUtf8(text.data(), qsizetype(text.size())),
                    QMessageBox::Ok, this);
    box.exec();
}

bool MainDialog::askYesNo(std::string_view text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Kinetrim"),
                    QString::fromUtf8(text.data(), qsizetype(text.size())), QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void MainDialog::setResultText(std::string_view text) {
    result_->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void MainDialog::setRange(std::uint32_t maximum) {
    bar_shift_ = barShift(maximum);
    progress_->setRange(0, static_cast<int>(maximum >> bar_shift_));
}

void MainDialog::setPosition(std::uint32_t position) {
    const int value = static_cast<int>(std::min<std::uint32_t>(position >> bar_shift_, progress_->maximum()));
    progress_->setValue(value);
}

void MainDialog::setText(std::string_view text) {
    percent_->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void MainDialog::watchJob(bool on) {
    if (on)
        job_timer_->start();
    else
        job_timer_->stop();
}

}  // namespace kinetrim::ui
