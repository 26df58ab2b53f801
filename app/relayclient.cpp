#include "relayclient.h"

#include "driversession.h"
#include "relaycontrol.h"
#include "systemlog.h"

#include <QDebug>
#include <QLocalSocket>
#include <QSettings>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <utility>

#ifdef Q_OS_UNIX
#include <csignal>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <sys/socket.h>
#endif

namespace {

// A host that dies sooner than this after its start counts as dying at start.
constexpr qint64 shortLifeMillis = 10000;
// The longest wait before the next host when they keep dying at start.
constexpr int longestRestartWaitMillis = 30000;

// How long to wait before starting the next host after `quickDeaths` short lives in a row: the
// first time at once, then 1 s, 2 s, 4 s... up to the longest wait.
int restartWaitMillis(int quickDeaths)
{
    if (quickDeaths <= 1)
        return 0;
    return std::min(1000 << std::min(quickDeaths - 2, 5), longestRestartWaitMillis);
}

// Whether the peer of a local socket is the process `pid`: a socket open to the user's other
// programs is not taken for the host.
bool peerIs(QLocalSocket *socket, qint64 pid)
{
#ifdef Q_OS_LINUX
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                        &size)
        == 0
        && credentials.pid == pid;
#else
    Q_UNUSED(socket);
    Q_UNUSED(pid);
    return true;
#endif
}

} // namespace

RelayClient::RelayClient(const QString &storeFile, const QString &trafficLogFolder,
                         QObject *parent)
    : DriverRequests(parent)
    , storeFile(storeFile)
    , trafficLogFolder(trafficLogFolder)
{
    server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server, &QLocalServer::newConnection, this, &RelayClient::onNewConnection);

    host.setProcessChannelMode(QProcess::ForwardedChannels);
#ifdef Q_OS_LINUX
    // A window that is killed takes its host with it, even one held in a driver call (by the
    // signal on which the host leaves the relay's port as it found it).
    host.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGUSR1); });
#endif
    connect(&host, &QProcess::finished, this, &RelayClient::onHostFinished);
    connect(&host, &QProcess::errorOccurred, this, &RelayClient::onHostError);

    restartTimer.setSingleShot(true);
    connect(&restartTimer, &QTimer::timeout, this, &RelayClient::launch);
    killTimer.setSingleShot(true);
    connect(&killTimer, &QTimer::timeout, this, &RelayClient::endHost);
}

RelayClient::~RelayClient()
{
    if (host.state() != QProcess::NotRunning) {
        host.disconnect(this);
        endHost();
        if (!host.waitForFinished(1000)) {
            host.kill();
            host.waitForFinished(1000);
        }
    }
}

void RelayClient::launch()
{
    hostAge.start();
    // A server of its own for each host, under a name nobody can guess, short enough for a
    // long temporary folder's path (a local socket's path holds 107 bytes); when the temporary
    // folder is too deep even so, in /tmp. A socket file that a cleaner removed under a
    // long-running program is so made again.
    server.close();
    const QString name
        = QStringLiteral("kovrel-") + QUuid::createUuid().toString(QUuid::Id128).left(16);
    if (!server.listen(name)
#ifdef Q_OS_UNIX
        && !server.listen(QStringLiteral("/tmp/") + name)
#endif
    ) {
        hostGone(tr("Нет канала для процесса связи с ККТ: %1").arg(server.errorString()));
        return;
    }
    QStringList arguments{QStringLiteral("--server"), server.fullServerName(),
                          QStringLiteral("--store"), storeFile};
    if (!trafficLogFolder.isEmpty())
        arguments << QStringLiteral("--traffic-log") << trafficLogFolder;
    host.start(programFolder() + QStringLiteral("KovrelRelayHost"), arguments);
}

void RelayClient::endHost()
{
#ifdef Q_OS_UNIX
    // On SIGUSR1 the host leaves the relay's port as it found it, then goes: a pty keeps the
    // exclusive mode of a holder killed outright, which would keep the next host from the
    // port. One that does not go at once (stopped, say) is killed a second later.
    if (host.processId() > 0 && ::kill(pid_t(host.processId()), SIGUSR1) == 0) {
        QTimer::singleShot(1000, this, [this, generation = hostGeneration] {
            if (generation == hostGeneration)
                host.kill();
        });
        return;
    }
#endif
    host.kill();
}

void RelayClient::onNewConnection()
{
    while (QLocalSocket *socket = server.nextPendingConnection()) {
        // The host may connect before this process has seen it start.
        if (link || host.state() == QProcess::NotRunning
            || !peerIs(socket, host.processId())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        link = socket;
        connect(&host, &QProcess::finished, socket, &QObject::deleteLater);
        // Goes with its socket.
        reader = new RelayLinkReader(RelayLinkReader::HostPeer, socket, socket);
        // From the event loop, never inside the socket's own signal: what a message starts (a
        // box of the settings dialog, say) may run an event loop in which this host dies and
        // its socket goes. Messages of a host that has gone are not taken.
        connect(
            reader, &RelayLinkReader::received, this,
            [this, generation = hostGeneration](const RelayMessage &message) {
                if (generation == hostGeneration)
                    onMessage(message);
            },
            Qt::QueuedConnection);
        // A host that breaks the protocol is of no use: it goes, and another comes.
        connect(reader, &RelayLinkReader::failed, this, [this](const QString &text) {
            showError(text);
            endHost();
        });
        socket->write(RelayMessage::hello().frame());
    }
}

void RelayClient::onMessage(const RelayMessage &message)
{
    switch (message.type) {
    case RelayMessage::Hello:
        connected = true;
        greeting = true;
        // A relay to bring back is still being restarted until the new host has told how its
        // start went; the new host's idle greeting is not the relay's state.
        if (!wanted)
            restarting = false;
        for (const RelayMessage &waiting : std::exchange(outbox, {}))
            send(waiting);
        if (wanted)
            link->write(RelayMessage::start(wantedAttended, savedPortNumber()).frame());
        break;
    case RelayMessage::Active:
        hostActive = message.active;
        // The greeting's state is a new host's, idle: what the window asked of it is still
        // wanted. Every later one is the host's answer.
        if (!std::exchange(greeting, false)) {
            wanted = message.active;
            if (!wanted)
                restarting = false;
        }
        break;
    case RelayMessage::State:
        hostState = message.text;
        hostPort = message.port;
        // The relay that was brought back runs (or waits) in the new host.
        if (hostActive)
            restarting = false;
        settle();
        break;
    case RelayMessage::Bytes:
        toPinPad = carriedToPinPad + message.toPinPad;
        fromPinPad = carriedFromPinPad + message.fromPinPad;
        emit bytesChanged(toPinPad, fromPinPad);
        return;
    case RelayMessage::Log:
        emit log(QtMsgType(message.logType), message.text);
        return;
    case RelayMessage::Error:
        showError(message.text);
        return;
    case RelayMessage::ErrorCleared:
        clearError();
        return;
    case RelayMessage::StopDone:
        stopping = false;
        break;
    case RelayMessage::DriverAnswer:
        openRequests.removeOne(message.id);
        emit answered(message.id, message.text, message.values);
        return;
    case RelayMessage::LoadFailed:
        loadFailing = true;
        qCCritical(relayLog).noquote() << SystemLog::failureLine(message.text);
        emit loadFailed(message.text);
        return;
    case RelayMessage::TrafficFile:
        trafficFailure = message.text;
        return;
    default:
        return;
    }
    showState();
}

void RelayClient::onHostFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    killTimer.stop();
    if (exitStatus == QProcess::CrashExit)
        hostGone(tr("Процесс связи с ККТ завершился аварийно"));
    else if (exitCode == int(RelayHostExit::DriverHung))
        hostGone(tr("Драйвер ККТ не отвечает"));
    else
        hostGone(tr("Процесс связи с ККТ завершился с кодом %1").arg(exitCode));
}

void RelayClient::onHostError(QProcess::ProcessError error)
{
    // Every other error comes with the process's end.
    if (error == QProcess::FailedToStart)
        hostGone(tr("Не удалось запустить %1: %2").arg(host.program(), host.errorString()));
}

void RelayClient::hostGone(const QString &reason)
{
    connected = false;
    // Nobody writes it until the next host says it does.
    trafficFailure.reset();
    ++hostGeneration;
    if (reader)
        reader->disconnect(this);
    if (link)
        link->abort();
    link.clear();
    hostActive = false;
    hostState.clear();
    stopping = false;
    // The requests it had taken are lost with it, and those it never took are not left waiting
    // for a host that may never come up: each is answered with why.
    QList<quint32> unanswered = std::exchange(openRequests, {});
    outbox.removeIf([&unanswered](const RelayMessage &message) {
        if (message.type != RelayMessage::DriverRequest)
            return false;
        unanswered << message.id;
        return true;
    });
    for (const quint32 id : unanswered)
        emit answered(id, reason, {});

    if (shuttingDown) {
        emit shutDownDone();
        return;
    }
    // The program is ending for want of a driver library: no host can do better.
    if (loadFailing)
        return;

    showError(reason, QtCriticalMsg);
    settle();
    outbox.prepend(RelayMessage::withText(RelayMessage::Note, reason));
    quickDeaths = hostAge.isValid() && hostAge.elapsed() < shortLifeMillis ? quickDeaths + 1 : 1;
    restartWait = restartWaitMillis(quickDeaths);
    // A relay brought back comes up as at boot: whatever is missing is waited for. Its counts
    // go on from what this host relayed since Start.
    wantedAttended = false;
    if (wanted) {
        carriedToPinPad = toPinPad;
        carriedFromPinPad = fromPinPad;
    }
    restarting = true;
    restartTimer.start(restartWait);
    showState();
}

quint32 RelayClient::ask(const QString &action, const QVariantMap &arguments)
{
    const quint32 id = nextRequest++;
    send(RelayMessage::driverRequest(id, action, arguments));
    return id;
}

void RelayClient::note(const QString &text)
{
    send(RelayMessage::withText(RelayMessage::Note, text));
}

void RelayClient::send(const RelayMessage &message)
{
    if (!connected || !link) {
        outbox << message;
        return;
    }
    if (message.type == RelayMessage::DriverRequest)
        openRequests << message.id;
    link->write(message.frame());
}

void RelayClient::start()
{
    askStart(true);
}

void RelayClient::startUnattended()
{
    askStart(false);
}

void RelayClient::askStart(bool attended)
{
    // Until the host answers; when it is not there yet, asked as soon as it is.
    if (!wanted) {
        carriedToPinPad = 0;
        carriedFromPinPad = 0;
        started = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    }
    wanted = true;
    wantedAttended = attended;
    if (connected)
        link->write(RelayMessage::start(attended, savedPortNumber()).frame());
    showState();
}

void RelayClient::stop()
{
    wanted = false;
    if (connected) {
        stopping = true;
        link->write(RelayMessage::bare(RelayMessage::Stop).frame());
    }
    showState();
}

void RelayClient::shutDown(int millis)
{
    shuttingDown = true;
    restartTimer.stop();
    if (host.state() == QProcess::NotRunning) {
        QMetaObject::invokeMethod(this, &RelayClient::shutDownDone, Qt::QueuedConnection);
        return;
    }
    // A host that has not said Hello yet runs no relay: nothing of it needs to be waited for.
    if (connected)
        link->write(RelayMessage::bare(RelayMessage::Quit).frame());
    else
        endHost();
    killTimer.start(millis);
}

bool RelayClient::isActive() const
{
    return wanted && !stopping;
}

QString RelayClient::stateText() const
{
    if (restarting && wanted) {
        return restartWait > 0 ? tr("Перезапуск связи с ККТ через %1 с").arg(restartWait / 1000)
                               : tr("Перезапуск связи с ККТ");
    }
    if (stopping)
        return tr("Остановка…");
    if (!connected || hostState.isEmpty())
        return tr("Остановлено");
    return hostState;
}

qint64 RelayClient::startTime() const
{
    return isActive() ? started : -1;
}

QString RelayClient::portName() const
{
    return connected && hostActive ? hostPort : RelayControl::portNameOf(savedPortNumber());
}

QString RelayClient::savedPortNumber() const
{
    // This process's view of the store: a choice it could not write out is still the choice.
    const QString number
        = QSettings(storeFile, QSettings::NativeFormat).value(QStringLiteral("Port")).toString();
    return number.isNull() ? QStringLiteral("") : number;
}

void RelayClient::showError(const QString &text, QtMsgType type)
{
    if (text.isEmpty()) {
        clearError();
        return;
    }
    emit errorOccurred(text);
    // A failure that keeps coming back (a link brought back in vain every few seconds) is
    // logged once while the line shows it; each host that goes is logged.
    if (text == std::exchange(shownError, text) && type != QtCriticalMsg)
        return;
    if (type == QtCriticalMsg)
        qCCritical(relayLog).noquote() << SystemLog::failureLine(text);
    else
        qCWarning(relayLog).noquote() << SystemLog::failureLine(text);
}

void RelayClient::clearError()
{
    emit errorCleared();
    if (!shownError.isEmpty())
        qCInfo(relayLog).noquote() << tr("Ошибка устранена: %1").arg(std::exchange(shownError, {}));
}

void RelayClient::settle()
{
    if (!std::exchange(settledOnce, true))
        emit settled();
}

void RelayClient::showState()
{
    const bool active = isActive();
    if (active != shownActive) {
        shownActive = active;
        emit activeChanged(active);
    }
    const QString state = stateText();
    if (state != shownState) {
        shownState = state;
        qCInfo(relayLog).noquote() << tr("Состояние: %1, порт %2").arg(state, portName());
        emit stateChanged(state);
    }
}
