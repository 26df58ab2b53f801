#pragma once

#include "brevlibrary.h"
#include "ivexa.h"
#include "pinpadport.h"
#include "portreader.h"

#include <QMainWindow>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QTimer>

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

    // Starts the relay as Start does, except that nothing found missing stops it: a virtual
    // port that cannot be opened yet is waited for (at boot the pair may appear after the
    // program), and a register that does not answer yet is brought up later.
    void startRelayUnattended();

    // Also writes the relay's blocks, state changes and error texts to `log` (nullptr: to no
    // log). Not owned; a log destroyed first is simply no longer written. Its failures show in
    // the error line.
    void setTrafficLog(TrafficLog *log);

signals:
    void log(QtMsgType type, QString msg);
    // The relay's state in the words the status bar shows.
    void relayStateChanged(const QString &text);

public slots:
    void onLog(QtMsgType type, QString msg);
    void setErrorText(const QString &text);
    void stopRelay();

private slots:
    void on_pbtnStartStop_clicked();
    void on_pbtnVexaSettings_clicked();
    void onPortLost();
    void retryPort();
    void onLinkLost();
    void retryLink();

private:
    void loadDriver();
    void applySavedDriverSettings();
    void bringUpDriver();
    void startRelay(bool unattended);
    void awaitLink();
    void connectRegister();
    void endWorker();
    void showRelayState();
    void showRelayBytes();
    void setErrorText(const char *text);
    void clearErrorText();

    Ui::MainWindow *ui;
    std::unique_ptr<BREVLibrary<IVexa>> library;
    IVexa *vexaInterface;
    std::unique_ptr<QUlmoVexa> vexa;
    QSettings settings;
    QLabel *errorLabel;
    QLabel *relayStateLabel;
    QLabel *relayBytesLabel;
    PortReader reader;
    PinPadPort port;

    // The relay runs from Start to Stop; meanwhile the virtual port may be away and the
    // register's link may be down, each retried by its timer.
    bool relayActive = false;
    bool portAway = false;
    bool linkDown = false;
    QString portName;
    QTimer portRetryTimer;
    QTimer linkRetryTimer;
    qint64 bytesToPinPad = 0;
    qint64 bytesFromPinPad = 0;
    QString shownState;
    QScrollBar *logScrollBar;
    QPointer<TrafficLog> trafficLog;

    friend class tst_MainWindow;
};
