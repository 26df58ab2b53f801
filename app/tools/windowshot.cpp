// Saves a picture of the main window as the program shows it on start, for the README:
//     build/bin/windowshot docs/mainwindow.png
// Run it on a display (Xvfb will do) with the simulated driver beside it in build/bin.

#include "applicationnames.h"
#include "mainwindow.h"

#include <QApplication>
#include <QPixmap>
#include <QStandardPaths>
#include <QTest>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        qWarning("usage: windowshot <output.png>");
        return 2;
    }
    QStandardPaths::setTestModeEnabled(true);
    setApplicationNames();
    MainWindow window;
    window.setWindowTitle(QCoreApplication::applicationName());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    QTest::qWait(300);
    return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
