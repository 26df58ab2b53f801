#include "relayhost.h"

#include "driverrequest.h"
#include "relaycontrol.h"
#include "trafficlog.h"

#include <QCoreApplication>
#include <QLocalSocket>

#include <cstdio>

namespace {
// How long the last messages get to reach the window when the host ends.
constexpr int lastWordsMillis = 2000;
} // namespace

RelayHost::RelayHost(RelayControl *relay, QUlmoVexa *vexa, QLocalSocket *socket,
                     QObject *parent)
    : QObject(parent)
    , relay(relay)
    , vexa(vexa)
    , socket(socket)
    , reader(RelayLinkReader::WindowPeer, socket)
{
    connect(&reader, &RelayLinkReader::received, this, &RelayHost::onMessage);
    connect(&reader, &RelayLinkReader::failed, this, [this](const QString &text) {
        fprintf(stderr, "%s\n", qPrintable(text));
        fflush(stderr);
        finish(int(RelayHostExit::Failed));
    });
    connect(socket, &QLocalSocket::disconnected, this, [this] { finish(int(RelayHostExit::Done)); });

    connect(relay, &RelayControl::activeChanged, this,
            [this](bool active) { send(RelayMessage::activeChanged(active)); });
    connect(relay, &RelayControl::stateChanged, this, &RelayHost::sendState);
    connect(relay, &RelayControl::bytesChanged, this, [this](qint64 toPinPad, qint64 fromPinPad) {
        send(RelayMessage::bytesChanged(toPinPad, fromPinPad));
    });
    connect(relay, &RelayControl::log, this, [this](QtMsgType type, const QString &text) {
        send(RelayMessage::logLine(type, text));
    });
    connect(relay, &RelayControl::errorOccurred, this, &RelayHost::reportError);
    connect(relay, &RelayControl::errorCleared, this, [this] {
        send(RelayMessage::bare(RelayMessage::ErrorCleared));
        // The relay's trouble is over, not the traffic file's.
        if (trafficLog && !trafficLog->failure().isEmpty())
            send(RelayMessage::errorOccurred(trafficLog->failure()));
    });

    send(RelayMessage::hello());
    send(RelayMessage::activeChanged(relay->isActive()));
    sendState();
}

void RelayHost::setTrafficLog(TrafficLog *log)
{
    trafficLog = log;
    log->follow(relay);
    // The stopped state is on the disk before Stop's driver steps begin: a driver that hangs
    // in them, and the host ended for it, do not take the line with them.
    connect(relay, &RelayControl::activeChanged, log, [log](bool active) {
        if (!active)
            log->flush();
    });
    // The log's own failure is not written to the log that failed.
    connect(log, &TrafficLog::failed, this, [this](const QString &text) {
        send(RelayMessage::errorOccurred(text));
        send(RelayMessage::withText(RelayMessage::TrafficFile, text));
    });
    connect(log, &TrafficLog::recovered, this,
            [this] { send(RelayMessage::withText(RelayMessage::TrafficFile, QString())); });
    send(RelayMessage::withText(RelayMessage::TrafficFile, log->failure()));
}

void RelayHost::reportError(const QString &text)
{
    send(RelayMessage::errorOccurred(text));
    if (trafficLog && !text.isEmpty())
        trafficLog->writeError(text);
}

void RelayHost::send(const RelayMessage &message)
{
    // Handed to the system at once: the next driver call may keep this thread from its event
    // loop for long, and the window is to know the relay's state meanwhile.
    if (socket->state() == QLocalSocket::ConnectedState) {
        socket->write(message.frame());
        socket->flush();
    }
}

void RelayHost::sendState()
{
    send(RelayMessage::stateChanged(relay->stateText(), relay->portName()));
}

void RelayHost::onMessage(const RelayMessage &message)
{
    switch (message.type) {
    case RelayMessage::Start:
    case RelayMessage::StartUnattended:
        if (message.type == RelayMessage::Start)
            relay->start(message.port);
        else
            relay->startUnattended(message.port);
        // Also when it did not start: the window learns either way.
        send(RelayMessage::activeChanged(relay->isActive()));
        break;
    case RelayMessage::Stop:
        // Stopped already: Stop's driver steps are not made twice.
        if (relay->isActive())
            relay->stop();
        send(RelayMessage::bare(RelayMessage::StopDone));
        break;
    case RelayMessage::DriverRequest: {
        QVariantMap values;
        const QString failure = runDriverRequest(*vexa, message.text, message.values, &values);
        send(RelayMessage::driverAnswer(message.id, failure, values));
        break;
    }
    case RelayMessage::Note:
        if (trafficLog)
            trafficLog->writeError(message.text);
        break;
    case RelayMessage::Quit:
        finish(int(RelayHostExit::Done));
        break;
    default:
        // Hello: the reader has checked the version.
        break;
    }
}

void RelayHost::finish(int status)
{
    if (finishing)
        return;
    finishing = true;
    // As the Stop button: the register leaves pinpad mode, and the window, while it listens,
    // hears the relay stop.
    if (relay->isActive())
        relay->stop();
    if (trafficLog)
        trafficLog->flush();
    if (socket->state() == QLocalSocket::ConnectedState) {
        socket->waitForBytesWritten(lastWordsMillis);
        socket->disconnectFromServer();
    }
    // Also before the event loop has begun (the window went during the driver's bring-up).
    QMetaObject::invokeMethod(
        qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
}
