#pragma once

#include "brevlibrary.h"
#include "ivexa.h"
#include "pinpadport.h"
#include "portreader.h"

#include <QMainWindow>
#include <QPointer>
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
class TrafficLog;

// The program's folder followed by the native directory separator.
QString programFolder();

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Starts the relay when the program is launched with --start, as pressing Start would.
    void startRelayAtLaunch();

    // Also writes the relay's blocks, state changes and error texts to `log` (nullptr: to no
    // log). Not owned; a log destroyed first is simply no longer written. Its failures show in
    // the error line.
    void setTrafficLog(TrafficLog *log);

signals:
    void log(QtMsgType type, QString msg);
    // The relay's state, in the words of the status bar.
    void relayStateChanged(const QString &text);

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
    QPointer<TrafficLog> trafficLog;

    friend class tst_MainWindow;
};
