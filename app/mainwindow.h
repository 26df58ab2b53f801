#pragma once

#include "driversession.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
class QLabel;
class QScrollBar;
QT_END_NAMESPACE

class RelayControl;
class TrafficLog;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Starts the relay as Start does, except that nothing found missing stops it: a saved
    // virtual port that cannot be opened yet is waited for (at boot the pair may appear after
    // the program), and a register that does not answer yet is brought up later.
    void startRelayUnattended();

    RelayControl *relayControl() const { return relay.get(); }

    // For a status request from a shell: the relay's state, port and counts, the last error
    // line shown and when, and since when the program runs.
    QJsonObject statusReport() const;

    // Also writes the relay's blocks, state changes and error texts to `log` (nullptr: to no
    // log). Not owned; a log destroyed first is simply no longer written. Its failures show in
    // the error line.
    void setTrafficLog(TrafficLog *log);

signals:
    void log(QtMsgType type, QString msg);

public slots:
    void onLog(QtMsgType type, QString msg);
    // Stops the relay as the Stop button does; nothing when it is stopped.
    void stopRelay();
    void setErrorText(const QString &text);

private slots:
    void on_pbtnStartStop_clicked();
    void on_pbtnVexaSettings_clicked();
    void showRelayActive(bool active);
    void showRelayState(const QString &text);
    void showRelayBytes(qint64 toPinPad, qint64 fromPinPad);

private:
    void loadDriver();
    void setErrorText(const char *text);
    void clearErrorText();

    Ui::MainWindow *ui;
    std::unique_ptr<DriverSession> driver;
    QLabel *errorLabel;
    QLabel *relayStateLabel;
    QLabel *relayBytesLabel;
    std::unique_ptr<RelayControl> relay;
    const QDateTime startTime = QDateTime::currentDateTime();
    QString lastError;
    QDateTime lastErrorTime;
    QScrollBar *logScrollBar;
    QPointer<TrafficLog> trafficLog;

    friend class tst_MainWindow;
};
