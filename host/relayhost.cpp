#include "relayhost.h"

#include "relaycontrol.h"
#include "trafficlog.h"

#include <QCoreApplication>
#include <QLocalSocket>

#include <cstdio>

namespace {
// How long the last messages get to reach the window when the host ends.
constexpr int lastWordsMillis = 2000;
} // namespace

RelayHost::RelayHost(RelayControl *relay, QLocalSocket *socket, QObject *parent)
    : QObject(parent)
    , relay(relay)
    , socket(socket)
    , reader(RelayLinkReader::WindowPeer, socket)
{
    connect(&reader, &RelayLinkReader::received, this, &RelayHost::onMessage);
    connect(&reader, &RelayLinkReader::failed, this, [this](const QString &text) {
        fprintf(stderr, "%s\n", qPrintable(text));
        fflush(stderr);
        finish(1);
    });
    connect(socket, &QLocalSocket::disconnected, this, [this] { finish(0); });

    connect(relay, &RelayControl::activeChanged, this,
            [this](bool active) { send(RelayMessage::activeChanged(active)); });
    connect(relay, &RelayControl::stateChanged, this,
            [this](const QString &text) { send(RelayMessage::stateChanged(text)); });
    connect(relay, &RelayControl::bytesChanged, this, [this](qint64 toPinPad, qint64 fromPinPad) {
        send(RelayMessage::bytesChanged(toPinPad, fromPinPad));
    });
    connect(relay, &RelayControl::log, this, [this](QtMsgType type, const QString &text) {
        send(RelayMessage::logLine(type, text));
    });
    connect(relay, &RelayControl::errorOccurred, this, &RelayHost::reportError);
    connect(relay, &RelayControl::errorCleared, this,
            [this] { send(RelayMessage::bare(RelayMessage::ErrorCleared)); });

    send(RelayMessage::hello());
    send(RelayMessage::activeChanged(relay->isActive()));
    send(RelayMessage::stateChanged(relay->stateText()));
}

void RelayHost::setTrafficLog(TrafficLog *log)
{
    trafficLog = log;
    log->follow(relay);
    // The log's own failure is not written to the log that failed.
    connect(log, &TrafficLog::failed, this,
            [this](const QString &text) { send(RelayMessage::errorOccurred(text)); });
}

void RelayHost::reportError(const QString &text)
{
    send(RelayMessage::errorOccurred(text));
    if (trafficLog && !text.isEmpty())
        trafficLog->writeError(text);
}

void RelayHost::send(const RelayMessage &message)
{
    if (socket->state() == QLocalSocket::ConnectedState)
        socket->write(message.frame());
}

void RelayHost::onMessage(const RelayMessage &message)
{
    switch (message.type) {
    case RelayMessage::Start:
        relay->start();
        break;
    case RelayMessage::StartUnattended:
        relay->startUnattended();
        break;
    case RelayMessage::Stop:
        // Stopped already: Stop's driver steps are not made twice.
        if (relay->isActive())
            relay->stop();
        break;
    case RelayMessage::Quit:
        finish(0);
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
    QCoreApplication::exit(status);
}
