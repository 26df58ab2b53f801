#include "portreader.h"

#include "portlocation.h"

#include <QDeadlineTimer>

#include <utility>

namespace {

const int previewBytes = 10;

// "02 0A FF " for three bytes; past ten bytes the first ten, then "...".
QString hexPreview(const QByteArray &data)
{
    QString text;
    for (const char byte : data.left(previewBytes))
        text += QStringLiteral("%1 ").arg(quint8(byte), 2, 16, QLatin1Char('0'));
    if (data.size() > previewBytes)
        text += QStringLiteral("...");
    return text.toUpper();
}

} // namespace

PortReader::PortReader(QObject *parent)
    : QObject(parent)
{
    connect(&serial, &QSerialPort::bytesWritten, this, &PortReader::onBytesWritten);
}

PortReader::~PortReader()
{
    letGoOfPort(serial);
}

bool PortReader::isOpen() const
{
    return serial.isOpen();
}

void PortReader::setDropping(bool dropping)
{
    this->dropping = dropping;
}

QString PortReader::droppedMark()
{
    return tr("сброшено");
}

QString PortReader::errorText() const
{
    const QSerialPort::SerialPortError error = serial.error();
    if (error == QSerialPort::NoError)
        return errorText(error);
    switch (portEntry(location)) {
    case PortEntry::Absent:
        return errorText(QSerialPort::DeviceNotFoundError);
    case PortEntry::Forbidden:
        if (error == QSerialPort::PermissionError)
            return tr("Нет прав на порт %1").arg(name);
        break;
    case PortEntry::Usable:
    case PortEntry::Unknown:
        // The account may use the port, yet Qt refused it: another program's lock file or
        // exclusive mode (on Windows, the port's being open elsewhere) holds it.
        if (error == QSerialPort::PermissionError)
            return tr("Порт %1 занят другой программой").arg(name);
        break;
    }
    return errorText(error);
}

// By enumerator, never by number: the enumeration's values differ between Qt versions.
QString PortReader::errorText(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::NoError:
        return tr("Ошибок нет");
    case QSerialPort::DeviceNotFoundError:
        return tr("Устройство не найдено");
    case QSerialPort::PermissionError:
        return tr("Ошибка доступа");
    case QSerialPort::OpenError:
        return tr("Ошибка открытия порта");
    case QSerialPort::WriteError:
        return tr("Ошибка записи");
    case QSerialPort::ReadError:
        return tr("Ошибка чтения");
    case QSerialPort::ResourceError:
        return tr("Связь потеряна");
    case QSerialPort::UnsupportedOperationError:
        return tr("Неподдерживаемая операция");
    case QSerialPort::TimeoutError:
        return tr("Время истекло");
    case QSerialPort::NotOpenError:
        return tr("Порт не открыт");
    default:
        return tr("Неизвестная ошибка");
    }
}

bool PortReader::open(const QString &port)
{
    name = port;
    location = portLocation(port);
    serial.setPortName(location);
    serial.setBaudRate(115200);
    if (!serial.open(QIODevice::ReadWrite))
        return false;
    holdPort(serial);
    connect(&serial, &QSerialPort::readyRead, this, &PortReader::read);
    connect(&serial, &QSerialPort::errorOccurred, this, &PortReader::handleError);
    return true;
}

void PortReader::close()
{
    disconnect(&serial, &QSerialPort::readyRead, this, &PortReader::read);
    disconnect(&serial, &QSerialPort::errorOccurred, this, &PortReader::handleError);
    // Qt tells bytes written a step late (at the port's next readiness to write), so what went
    // is what it no longer holds, whether or not it has said so yet.
    const qint64 held = serial.isOpen() ? serial.bytesToWrite() : 0;
    letGoOfPort(serial);
    serial.close();
    qint64 given = -firstSent;
    for (const QByteArray &block : std::as_const(unsent))
        given += block.size();
    onBytesWritten(given - held);
    dropUnsent();
}

bool PortReader::flush(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    while (serial.isOpen() && serial.bytesToWrite() > 0 && !deadline.hasExpired()) {
        // A port that cannot write (the pair gone) fails at once: no point in asking again.
        if (!serial.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    return serial.bytesToWrite() == 0;
}

void PortReader::logToPinPad(const QByteArray &data, bool dropped)
{
    logBlock(tr("<-- %1 (%2б)"), data, dropped);
}

void PortReader::logDroppedFromPinPad(const QByteArray &data)
{
    logOutgoing(data, true);
}

void PortReader::write(const QByteArray &data)
{
    if (data.isEmpty())
        return;
    if (!serial.isOpen() || serial.write(data) < 0) {
        logOutgoing(data, true);
        emit sendDropped(data);
        return;
    }
    unsent.append(data);
}

void PortReader::onBytesWritten(qint64 bytes)
{
    while (bytes > 0 && !unsent.isEmpty()) {
        const qint64 rest = unsent.first().size() - firstSent;
        if (bytes < rest) {
            firstSent += bytes;
            return;
        }
        bytes -= rest;
        firstSent = 0;
        const QByteArray block = unsent.takeFirst();
        logOutgoing(block, false);
        emit dataSent(block);
    }
}

void PortReader::dropUnsent()
{
    if (unsent.isEmpty())
        return;
    // A block the port passed on in part: that part went, the rest did not.
    if (firstSent > 0) {
        const QByteArray sent = unsent.first().left(firstSent);
        unsent.first().remove(0, firstSent);
        firstSent = 0;
        logOutgoing(sent, false);
        emit dataSent(sent);
    }
    for (const QByteArray &block : std::exchange(unsent, {})) {
        logOutgoing(block, true);
        emit sendDropped(block);
    }
}

void PortReader::read()
{
    const QByteArray data = serial.readAll();
    if (dropping) {
        logToPinPad(data, true);
        emit dataDropped(data);
    } else {
        emit dataReceived(data);
    }
}

void PortReader::handleError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    // A vanished pair makes the port raise this error over and over; one report is enough.
    disconnect(&serial, &QSerialPort::errorOccurred, this, &PortReader::handleError);
    // Reported from the event loop, so that the receiver may close the port at once.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (serial.isOpen())
                emit portLost();
        },
        Qt::QueuedConnection);
}

void PortReader::logOutgoing(const QByteArray &data, bool dropped)
{
    logBlock(tr("--> %1 (%2б)"), data, dropped);
}

void PortReader::logBlock(const QString &pattern, const QByteArray &data, bool dropped)
{
    QString line = pattern.arg(hexPreview(data), QString::number(data.size()));
    if (dropped)
        line += QLatin1Char(' ') + droppedMark();
    emit log(QtDebugMsg, line);
}
