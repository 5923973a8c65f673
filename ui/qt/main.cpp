// kinetrim: the Qt front end. The first argument, when given, is the input
// path; further arguments are ignored. Closing the window ends the program.
#include <QApplication>
#include <vector>

#include "ui/qt/main_dialog.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);  // takes Qt's own options out of argv
    QApplication::setApplicationName(QStringLiteral("Kinetrim"));
    QApplication::setDesktopFileName(QStringLiteral("kinetrim"));

    // The file system's bytes, unconverted, so that any name can be opened.
    std::vector<kinetrim::ui::PathText> arguments(argv, argv + argc);
    kinetrim::ui::MainDialog dialog;
    dialog.start(kinetrim::ui::initialInputPath(arguments));
    dialog.show();
    app.exec();
    return 0;
}
