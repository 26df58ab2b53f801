#pragma once

#include "brevlibrary.h"
#include "ivexa.h"
#include "pinpadport.h"
#include "portreader.h"

#include <QMainWindow>
#include <QSettings>
#include <QString>

#include <memory>

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
class QLabel;
class QScrollBar;
QT_END_NAMESPACE

class QUlmoVexa;

// The program's folder followed by the native directory separator.
QString programFolder();

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

signals:
    void log(QtMsgType type, QString msg);

public slots:
    void onLog(QtMsgType type, QString msg);

private slots:
    void on_pbtnStartStop_clicked();
    void on_pbtnVexaSettings_clicked();
    void onPortLost();

private:
    void loadDriver();
    void applySavedDriverSettings();
    void bringUpDriver();
    void startRelay();
    void stopRelay();
    void endWorker();
    void setErrorText(const QString &text);
    void setErrorText(const char *text);
    void clearErrorText();

    Ui::MainWindow *ui;
    std::unique_ptr<BREVLibrary<IVexa>> library;
    IVexa *vexaInterface;
    std::unique_ptr<QUlmoVexa> vexa;
    QSettings settings;
    QLabel *errorLabel;
    PortReader reader;
    PinPadPort port;
    QScrollBar *logScrollBar;

    friend class tst_MainWindow;
};
