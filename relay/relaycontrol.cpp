#include "relaycontrol.h"

#include "driversession.h"
#include "exception.h"
#include "qulmovexa.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace {
// The register's mode in which it passes pinpad bytes through its channel.
constexpr int pinPadMode = 2;
// A lost virtual port is reopened this often.
constexpr int portRetryMillis = 1000;
// Stop waits at most this long for blocks on their way to reach their ends.
constexpr int stopDrainMillis = 2000;
} // namespace

RelayControl::RelayControl(QUlmoVexa *vexa, const QString &storeFile, QObject *parent)
    : QObject(parent)
    , vexa(vexa)
    , settings(openSettingsStore(storeFile))
{
    pinPad.setReconnect([this] { return bringUpRegister(); });

    // Every block is logged, signalled and counted once, when its end took it or dropped it.
    connect(&reader, &PortReader::dataReceived, &pinPad, &PinPadPort::write);
    connect(&reader, &PortReader::dataDropped, this,
            [this](const QByteArray &data) { emit blockToPinPad(data, true); });
    connect(&pinPad, &PinPadPort::dataWritten, this, [this](const QByteArray &data) {
        reader.logToPinPad(data, false);
        countBytes(toPinPad, data.size());
        emit blockToPinPad(data, false);
    });
    // Queued also when dropped in this thread, so that the blocks the run's end drops come
    // after those its thread wrote meanwhile: every block is told in the order it came.
    connect(
        &pinPad, &PinPadPort::dataDropped, this,
        [this](const QByteArray &data) {
            reader.logToPinPad(data, true);
            emit blockToPinPad(data, true);
        },
        Qt::QueuedConnection);

    connect(&pinPad, &PinPadPort::dataReaded, this,
            [this](const QByteArray &data) { reader.write(data); });
    connect(&reader, &PortReader::dataSent, this, [this](const QByteArray &data) {
        pinPad.delivered(data.size());
        countBytes(fromPinPad, data.size());
        emit blockFromPinPad(data, false);
    });
    connect(&reader, &PortReader::sendDropped, this, [this](const QByteArray &data) {
        pinPad.delivered(data.size());
        emit blockFromPinPad(data, true);
    });
    connect(&pinPad, &PinPadPort::staleDropped, this, [this](const QByteArray &data) {
        reader.logDroppedFromPinPad(data);
        emit blockFromPinPad(data, true);
    });

    connect(&reader, &PortReader::log, this, &RelayControl::log);
    connect(&reader, &PortReader::portLost, this, &RelayControl::onPortLost);
    connect(&pinPad, &PinPadPort::log, this, &RelayControl::log);
    connect(&pinPad, &PinPadPort::linkLost, this, &RelayControl::onLinkLost);
    connect(&pinPad, &PinPadPort::linkRestored, this, &RelayControl::onLinkRestored);
    connect(&pinPad, &PinPadPort::reconnectFailed, this, [this](const QString &text) {
        if (active)
            emit errorOccurred(text);
    });

    portRetryTimer.setInterval(portRetryMillis);
    connect(&portRetryTimer, &QTimer::timeout, this, &RelayControl::retryPort);
}

RelayControl::~RelayControl()
{
    try {
        pinPad.close();
    } catch (const std::exception &) {
        // The channel's own close failed; the run has ended all the same.
    }
    pinPad.setChannel(nullptr);
    takeThreadReports();
    reader.close();
}

QString RelayControl::stateText() const
{
    return !active ? tr("Остановлено")
        : portAway ? tr("Ожидание порта %1").arg(port)
        : linkDown ? tr("Нет связи с ККТ")
                   : tr("Работает");
}

void RelayControl::start(const QString &portNumber)
{
    if (!active)
        begin(false, portNumber);
}

void RelayControl::startUnattended(const QString &portNumber)
{
    if (!active)
        begin(true, portNumber);
}

QString RelayControl::savedPortName() const
{
    return portNameOf(settings->value(QStringLiteral("Port")).toString());
}

QString RelayControl::portNameOf(const QString &number)
{
    return tr("COM%1").arg(number);
}

void RelayControl::begin(bool unattended, const QString &portNumber)
{
    // The choices as the settings dialog, in another process, may just have stored them.
    settings->sync();
    const QString chosen
        = portNumber.isNull() ? settings->value(QStringLiteral("Port")).toString() : portNumber;
    port = portNameOf(chosen);
    portFailure.clear();
    portAway = !reader.open(port);
    if (portAway) {
        tellPortFailure();
        // Only a port that was chosen is worth waiting for.
        if (!unattended || chosen.isEmpty())
            return;
        portRetryTimer.start();
    }
    active = true;
    toPinPad = 0;
    fromPinPad = 0;
    setLinkDown(false);
    emit activeChanged(true);
    // For the whole run, however it comes up or back.
    pinPad.setFixedPoll(settings->value(QStringLiteral("Relay/FixedPoll"), false).toBool());
    pinPad.setHotWindow(
        settings->value(QStringLiteral("Relay/HotWindow"), PinPadPort::defaultHotWindow).toInt());
    try {
        PinPadChannel *channel = bringUpRegister();
        pinPad.setChannel(channel);
        pinPad.close();
        if (!pinPad.open())
            throw Exception(PinPadPort::openFailureText());
        pinPad.start(QThread::InheritPriority);
        if (!portAway)
            emit errorCleared();
    } catch (const DeviceNotFoundException &e) {
        // Held: the port stays open and the buttons keep the running look; the next click stops.
        emit errorOccurred(QString::fromUtf8(e.what()));
        setLinkDown(true);
    } catch (const std::exception &e) {
        emit errorOccurred(QString::fromUtf8(e.what()));
        if (unattended) {
            setLinkDown(true);
            pinPad.setChannel(nullptr);
            pinPad.awaitLink();
            pinPad.start(QThread::InheritPriority);
        } else {
            stop();
        }
    }
    showState();
}

PinPadChannel *RelayControl::bringUpRegister()
{
    vexa->checkResult(vexa->device()->setPinPadMode(pinPadMode));
    vexa->checkResult(vexa->device()->setDeviceEnabled(1));
    PinPadChannel *channel = nullptr;
    vexa->device()->getPinPadChannel(&channel);
    // Without a channel the worker would poll nothing while the buttons say it runs.
    if (!channel)
        throw Exception(tr("Драйвер не предоставил канал пин-пада"));
    return channel;
}

void RelayControl::stop()
{
    active = false;
    portAway = false;
    setLinkDown(false);
    portRetryTimer.stop();
    // What is on its way gets a short while to reach its end, the register first; the rest is
    // logged as dropped, all before the state says the relay has stopped.
    const QDeadlineTimer deadline(stopDrainMillis);
    // A register that stopped answering may hold the pinpad's thread in a call for its whole
    // time-out, or for good: the run's end is told without waiting for it, and the channel's
    // close below waits.
    pinPad.endRunWithin(int(deadline.remainingTime()));
    takeThreadReports();
    reader.flush(int(deadline.remainingTime()));
    // Each step is made whatever the one before did: a channel that fails to close must not
    // leave the register in pinpad mode.
    QString failure;
    keepFirstFailure(failure, [this] { reader.close(); });
    showState();
    emit activeChanged(false);
    keepFirstFailure(failure, [this] { pinPad.close(); });
    // The channel belongs to the run that took it.
    pinPad.setChannel(nullptr);
    keepFirstFailure(failure,
                     [this] { vexa->checkResult(vexa->device()->setDeviceEnabled(0)); });
    if (!failure.isNull())
        emit errorOccurred(failure);
}

void RelayControl::takeThreadReports()
{
    // The pinpad's thread has ended: what it reported and this thread has not yet seen is
    // seen now, so that every block it handled is logged and counted before the run ends.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void RelayControl::countBytes(qint64 &count, qint64 bytes)
{
    count += bytes;
    emit bytesChanged(toPinPad, fromPinPad);
}

void RelayControl::onPortLost()
{
    // The virtual pair went away under a running relay: the register stays connected and the
    // pinpad's end runs on, while the port is reopened once a second.
    tellPortFailure();
    reader.close();
    portAway = true;
    portRetryTimer.start();
    showState();
}

void RelayControl::retryPort()
{
    if (!reader.open(port)) {
        tellPortFailure();
        return;
    }
    portFailure.clear();
    portRetryTimer.stop();
    portAway = false;
    if (!linkDown)
        emit errorCleared();
    showState();
}

void RelayControl::tellPortFailure()
{
    // Said again only when the reason changes: the pair is gone, then back but held by
    // another program, say.
    const QString text = reader.errorText();
    if (text == portFailure)
        return;
    portFailure = text;
    emit errorOccurred(text);
}

void RelayControl::onLinkLost()
{
    if (!active)
        return;
    setLinkDown(true);
    showState();
}

void RelayControl::onLinkRestored()
{
    if (!active)
        return;
    setLinkDown(false);
    if (!portAway)
        emit errorCleared();
    showState();
}

void RelayControl::setLinkDown(bool down)
{
    linkDown = down;
    reader.setDropping(down);
}

void RelayControl::showState()
{
    const QString state = stateText();
    if (state != shownState) {
        shownState = state;
        emit stateChanged(state);
    }
    emit bytesChanged(toPinPad, fromPinPad);
}
