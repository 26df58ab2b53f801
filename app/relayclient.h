#pragma once

#include "driverrequests.h"
#include "relaylink.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <memory>
#include <optional>

class QLocalSocket;

// The window's end of the relay. The relay, and everything that calls the register driver, runs
// in the relay host (KovrelRelayHost, beside the program), which this object starts and talks
// to over a local socket; nothing here waits for the host or the driver: requests are sent, and
// what comes back is told by signals.
//
// It mirrors the relay's state for the window and for a status request, keeps the relay going
// when the host dies (a driver crash) or ends itself (a driver call that hung): the reason goes
// to the error line and, through the next host, to the traffic file; the host is started again
// at once, after growing waits when it keeps dying soon after its start; and a relay that was
// running comes back as an unattended start brings it up. Stop is pending ("Остановка…") until
// the host says its driver steps are over; a Start meanwhile waits for them in the host.
//
// It is the author of the relay's lines in the system log (systemlog.h, kovrel.relay): each
// state as the window shows it, with its port; each failure text of the error line, once while
// the line shows it; each host gone, and a driver library that cannot be used, as critical;
// and the failure's end when the line is cleared.
class RelayClient : public DriverRequests
{
    Q_OBJECT

public:
    // The host's options: `storeFile` is the settings store it reads (QSettings::fileName() of
    // the window's store), `trafficLogFolder` the traffic file's folder (empty: none).
    RelayClient(const QString &storeFile, const QString &trafficLogFolder,
                QObject *parent = nullptr);
    // A host still running is killed: the window's process does not outlive its own end.
    ~RelayClient() override;

    // Starts the host; a failure to start is reported as a host that died.
    void launch();

    // As the window shows it: the relay runs, waits for its port or its register, or is being
    // brought back with a new host.
    bool isActive() const;
    QString stateText() const;
    qint64 bytesToPinPad() const { return toPinPad; }
    qint64 bytesFromPinPad() const { return fromPinPad; }
    // The virtual port of the run; while stopped, the one the next Start opens.
    QString portName() const;
    // When the relay was started (by Start or an unattended start), in milliseconds since the
    // epoch, while it is active: its run goes on through new hosts, as its byte counts do; -1
    // otherwise.
    qint64 startTime() const;
    // How the traffic file is, as the host last told: written (an empty text), or the text that
    // says why it is not; nothing while no host has told (none connected, or no traffic file).
    std::optional<QString> trafficFileFailure() const { return trafficFailure; }

    quint32 ask(const QString &action, const QVariantMap &arguments = {}) override;

    // Ends the host: it stops the relay as Stop does and goes; a host not gone within `millis`
    // is killed. shutDownDone() follows either way, from the event loop.
    void shutDown(int millis);

public slots:
    void start();
    void startUnattended();
    void stop();
    // A line of the window's own for the traffic file.
    void note(const QString &text);

signals:
    void activeChanged(bool active);
    void stateChanged(const QString &text);
    void bytesChanged(qint64 toPinPad, qint64 fromPinPad);
    void errorOccurred(const QString &text);
    void errorCleared();
    void log(QtMsgType type, const QString &msg);
    // The driver library cannot be used: without it the program can do nothing.
    void loadFailed(const QString &text);
    // A host has loaded the driver and told the relay's state, or gone without: once.
    void settled();
    void shutDownDone();

private:
    void onNewConnection();
    // Ends the host at once, letting it leave the relay's port as it found it.
    void endHost();
    void onMessage(const RelayMessage &message);
    void onHostFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onHostError(QProcess::ProcessError error);
    void hostGone(const QString &reason);
    // A text for the error line (an empty one clears it); `type` is its system log level.
    void showError(const QString &text, QtMsgType type = QtWarningMsg);
    void clearError();
    void send(const RelayMessage &message);
    void askStart(bool attended);
    // Emits what the window shows that has changed: the active look, the state.
    void showState();
    void settle();
    QString savedPortNumber() const;

    const QString storeFile;
    const QString trafficLogFolder;
    QLocalServer server;
    QProcess host;
    QPointer<QLocalSocket> link;
    QPointer<RelayLinkReader> reader;
    QTimer restartTimer;
    QTimer killTimer;
    QElapsedTimer hostAge;
    // Counts the hosts gone: a message is taken from the host it came from only.
    quint64 hostGeneration = 0;
    // Deaths in a row of hosts that did not live long.
    int quickDeaths = 0;

    // The host's Hello has come, and no other since the host's start.
    bool connected = false;
    // The host's Hello has come, its first Active not yet.
    bool greeting = false;
    bool hostActive = false;
    // The relay is to run: a new host brings it back.
    bool wanted = false;
    // Asked by a person (a failure stops it) rather than unattended.
    bool wantedAttended = false;
    bool stopping = false;
    bool shuttingDown = false;
    bool loadFailing = false;
    bool settledOnce = false;
    // A host went, and the next is waited for.
    bool restarting = false;
    int restartWait = 0;
    QString hostState;
    QString hostPort;
    bool shownActive = false;
    QString shownState;
    // The failure the error line shows, as logged; empty when the line is clear.
    QString shownError;
    qint64 toPinPad = 0;
    qint64 fromPinPad = 0;
    qint64 started = -1;
    std::optional<QString> trafficFailure;
    // Relayed since Start by hosts that have gone.
    qint64 carriedToPinPad = 0;
    qint64 carriedFromPinPad = 0;
    // Notes and driver requests waiting for a host to take them.
    QList<RelayMessage> outbox;
    quint32 nextRequest = 1;
    QList<quint32> openRequests;
};
