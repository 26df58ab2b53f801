#include "applicationnames.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    setApplicationNames();

    int result = 0;
    {
        MainWindow window;
        window.setWindowTitle(QCoreApplication::applicationName());
        window.show();
        result = app.exec();
    }
    return result;
}
