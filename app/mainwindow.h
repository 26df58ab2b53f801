#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMainWindow>
#include <QString>

#include <memory>

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
class QLabel;
class QScrollBar;
QT_END_NAMESPACE

class RelayClient;

// The program's window: a view and a controller of the relay, which runs with the register
// driver in a process of its own (RelayClient). Nothing here calls the driver or waits for it.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Starts the relay's process, which writes the traffic file in `trafficLogFolder` (empty:
    // none) and reads the settings store of this process.
    explicit MainWindow(const QString &trafficLogFolder = QString(), QWidget *parent = nullptr);
    ~MainWindow() override;

    // Starts the relay as Start does, except that nothing found missing stops it: a saved
    // virtual port that cannot be opened yet is waited for (at boot the pair may appear after
    // the program), and a register that does not answer yet is brought up later.
    void startRelayUnattended();

    RelayClient *relayClient() const { return relay.get(); }

    // Shows the window (minimized or not) once the relay's process has loaded the driver, or
    // failed to start, or after a few seconds without word from it; a driver library that
    // cannot be loaded shows its error box alone and ends the program.
    void showWhenReady(bool minimized);

    // For a status request from a shell: the relay's state, port and counts, the last error
    // line shown and when, since when the program runs, and the traffic file.
    QJsonObject statusReport() const;

    // Why the program ends, for the system log: what first asked for it (shutDown()'s reason,
    // the window closed), or the driver library that cannot be used. Empty until then.
    QString endReason() const { return ending; }

signals:
    void log(QtMsgType type, QString msg);
    // shutDown() is over: the relay's process has gone.
    void shutDownDone();

public slots:
    void onLog(QtMsgType type, QString msg);
    // Stops the relay as the Stop button does; nothing when it is stopped.
    void stopRelay();
    // A text of the window's own for the error line; the traffic file gets it too.
    void setErrorText(const QString &text);
    // Ends the relay's process, giving it what it takes to stop the relay as Stop does within
    // the program's 5 s, then closes the window; shutDownDone() follows. Closing the window
    // does the same. `reason` says what asked for it ("сигнал SIGTERM").
    void shutDown(const QString &reason);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_pbtnStartStop_clicked();
    void on_pbtnVexaSettings_clicked();
    void showRelayActive(bool active);
    void showRelayState(const QString &text);
    void showRelayBytes(qint64 toPinPad, qint64 fromPinPad);

private:
    void showError(const QString &text);
    void setErrorText(const char *text);
    void clearErrorText();
    void onDriverAnswer(quint32 id, const QString &failure, const QVariantMap &values);
    void onLoadFailed(const QString &text);

    Ui::MainWindow *ui;
    QLabel *errorLabel;
    QLabel *relayStateLabel;
    QLabel *relayBytesLabel;
    std::unique_ptr<RelayClient> relay;
    const QString trafficLogFolder;
    QString lastError;
    QDateTime lastErrorTime;
    QScrollBar *logScrollBar;
    // The settings dialog's "read" on its way; 0 when none.
    quint32 settingsRequest = 0;
    bool shuttingDown = false;
    bool ended = false;
    QString ending;

    friend class tst_MainWindow;
};
