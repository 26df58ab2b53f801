#include "relaycontrol.h"

#include "exception.h"
#include "qulmovexa.h"

namespace {
// The register's mode in which it passes pinpad bytes through its channel.
constexpr int pinPadMode = 2;
// A lost virtual port is reopened this often.
constexpr int portRetryMillis = 1000;
} // namespace

RelayControl::RelayControl(QUlmoVexa *vexa, QObject *parent)
    : QObject(parent)
    , vexa(vexa)
{
    pinPad.setReconnect([this] { return bringUpRegister(); });

    connect(&reader, &PortReader::dataReceived, &pinPad, &PinPadPort::write);
    connect(&reader, &PortReader::dataReceived, this,
            [this](const QByteArray &data) { emit blockToPinPad(data, false); });
    connect(&reader, &PortReader::dataDropped, this,
            [this](const QByteArray &data) { emit blockToPinPad(data, true); });
    connect(&reader, &PortReader::written, &pinPad, &PinPadPort::delivered);
    connect(&reader, &PortReader::log, this, &RelayControl::log);
    connect(&reader, &PortReader::portLost, this, &RelayControl::onPortLost);

    connect(&pinPad, &PinPadPort::dataReaded, this, &RelayControl::onPinPadData);
    connect(&pinPad, &PinPadPort::dataWritten, this,
            [this](qint64 bytes) { countBytes(toPinPad, bytes); });
    connect(&pinPad, &PinPadPort::dataDropped, this, [this](const QByteArray &data) {
        reader.logDroppedToPinPad(data);
        emit blockToPinPad(data, true);
    });
    connect(&pinPad, &PinPadPort::staleDropped, this, [this](const QByteArray &data) {
        reader.logDroppedFromPinPad(data);
        emit blockFromPinPad(data, true);
    });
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
}

QString RelayControl::stateText() const
{
    return !active ? tr("Остановлено")
        : portAway ? tr("Ожидание порта %1").arg(port)
        : linkDown ? tr("Нет связи с ККТ")
                   : tr("Работает");
}

void RelayControl::start()
{
    if (!active)
        begin(false);
}

void RelayControl::startUnattended()
{
    if (!active)
        begin(true);
}

QString RelayControl::savedPortName() const
{
    return tr("COM%1").arg(settings.value(QStringLiteral("Port"), QVariant()).toString());
}

void RelayControl::begin(bool unattended)
{
    port = savedPortName();
    portAway = !reader.open(port);
    if (portAway) {
        emit errorOccurred(reader.errorText());
        // Only a port that was chosen is worth waiting for.
        if (!unattended || settings.value(QStringLiteral("Port")).toString().isEmpty())
            return;
        portRetryTimer.start();
    }
    active = true;
    toPinPad = 0;
    fromPinPad = 0;
    setLinkDown(false);
    emit activeChanged(true);
    try {
        PinPadChannel *channel = bringUpRegister();
        pinPad.setChannel(channel);
        pinPad.close();
        pinPad.setFixedPoll(settings.value(QStringLiteral("Relay/FixedPoll"), false).toBool());
        pinPad.setHotWindow(
            settings.value(QStringLiteral("Relay/HotWindow"), PinPadPort::defaultHotWindow).toInt());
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
    showState();
    // Each step is made whatever the one before did: a channel that fails to close must not
    // leave the register in pinpad mode.
    QString failure;
    keepFirstFailure(failure, [this] {
        reader.close();
        pinPad.forgetUndelivered();
    });
    emit activeChanged(false);
    keepFirstFailure(failure, [this] { pinPad.close(); });
    // The channel belongs to the run that took it.
    pinPad.setChannel(nullptr);
    keepFirstFailure(failure,
                     [this] { vexa->checkResult(vexa->device()->setDeviceEnabled(0)); });
    if (!failure.isNull())
        emit errorOccurred(failure);
}

void RelayControl::onPinPadData(const QByteArray &data)
{
    const bool taken = reader.write(data);
    if (taken)
        countBytes(fromPinPad, data.size());
    emit blockFromPinPad(data, !taken);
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
    emit errorOccurred(reader.errorText());
    reader.close();
    pinPad.forgetUndelivered();
    portAway = true;
    portRetryTimer.start();
    showState();
}

void RelayControl::retryPort()
{
    if (!reader.open(port))
        return;
    portRetryTimer.stop();
    portAway = false;
    if (!linkDown)
        emit errorCleared();
    showState();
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
