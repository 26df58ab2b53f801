#include "relaylink.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace {
// Fixed, so that both programs read what the other wrote whatever Qt they are built with.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_0;
// The width of the length prefix, which does not count itself but does count the type byte.
constexpr int lengthSize = 4;

// The fields each type carries after its number, in their order on the wire; `io` writes or
// reads one field.
template<typename Io>
void exchangeFields(RelayMessage &message, const Io &io)
{
    switch (message.type) {
    case RelayMessage::Hello:
        io(message.version);
        break;
    case RelayMessage::Active:
        io(message.active);
        break;
    case RelayMessage::State:
        io(message.text);
        io(message.port);
        break;
    case RelayMessage::Start:
    case RelayMessage::StartUnattended:
        io(message.port);
        break;
    case RelayMessage::Error:
    case RelayMessage::Note:
    case RelayMessage::LoadFailed:
    case RelayMessage::TrafficFile:
        io(message.text);
        break;
    case RelayMessage::Bytes:
        io(message.toPinPad);
        io(message.fromPinPad);
        break;
    case RelayMessage::Log:
        io(message.logType);
        io(message.text);
        break;
    case RelayMessage::DriverRequest:
    case RelayMessage::DriverAnswer:
        io(message.id);
        io(message.text);
        io(message.values);
        break;
    case RelayMessage::Stop:
    case RelayMessage::Quit:
    case RelayMessage::ErrorCleared:
    case RelayMessage::StopDone:
        break;
    }
}
} // namespace

RelayMessage RelayMessage::hello(quint32 version)
{
    RelayMessage message;
    message.type = Hello;
    message.version = version;
    return message;
}

RelayMessage RelayMessage::bare(Type type)
{
    RelayMessage message;
    message.type = type;
    return message;
}

RelayMessage RelayMessage::start(bool attended, const QString &portNumber)
{
    // A null port number stays distinct from an empty one on the wire, because QDataStream writes
    // null strings with a mark of their own.
    RelayMessage message = bare(attended ? Start : StartUnattended);
    message.port = portNumber;
    return message;
}

RelayMessage RelayMessage::withText(Type type, const QString &text)
{
    RelayMessage message = bare(type);
    message.text = text;
    return message;
}

RelayMessage RelayMessage::activeChanged(bool active)
{
    RelayMessage message = bare(Active);
    message.active = active;
    return message;
}

RelayMessage RelayMessage::stateChanged(const QString &text, const QString &port)
{
    RelayMessage message = withText(State, text);
    message.port = port;
    return message;
}

RelayMessage RelayMessage::bytesChanged(qint64 toPinPad, qint64 fromPinPad)
{
    RelayMessage message = bare(Bytes);
    message.toPinPad = toPinPad;
    message.fromPinPad = fromPinPad;
    return message;
}

RelayMessage RelayMessage::logLine(QtMsgType type, const QString &text)
{
    RelayMessage message = bare(Log);
    // Sent as a fixed 32-bit number, so the enum's size in either build does not matter.
    message.logType = qint32(type);
    message.text = text;
    return message;
}

RelayMessage RelayMessage::errorOccurred(const QString &text)
{
    return withText(Error, text);
}

RelayMessage RelayMessage::driverRequest(quint32 id, const QString &action,
                                         const QVariantMap &arguments)
{
    RelayMessage message = withText(DriverRequest, action);
    message.id = id;
    message.values = arguments;
    return message;
}

RelayMessage RelayMessage::driverAnswer(quint32 id, const QString &failure,
                                        const QVariantMap &values)
{
    RelayMessage message = withText(DriverAnswer, failure);
    message.id = id;
    message.values = values;
    return message;
}

// Together with fromHost() this is also the list of known types: the reader refuses a type found
// in neither, so a new type needs an entry in one of them as well as its fields in
// exchangeFields().
bool RelayMessage::fromWindow(Type type)
{
    switch (type) {
    case Hello:
    case Start:
    case StartUnattended:
    case Stop:
    case Quit:
    case DriverRequest:
    case Note:
        return true;
    default:
        return false;
    }
}

bool RelayMessage::fromHost(Type type)
{
    switch (type) {
    case Hello:
    case Active:
    case State:
    case Bytes:
    case Log:
    case Error:
    case ErrorCleared:
    case StopDone:
    case DriverAnswer:
    case LoadFailed:
    case TrafficFile:
        return true;
    default:
        return false;
    }
}

QByteArray RelayMessage::frame() const
{
    // Holds the place of the length, which is known only after the fields are written. Append
    // makes the stream write behind these four bytes instead of over them.
    QByteArray bytes(lengthSize, '\0');
    {
        QDataStream out(&bytes, QIODevice::WriteOnly | QIODevice::Append);
        out.setVersion(streamVersion);
        out << quint8(type);
        // A copy, because exchangeFields() takes a message it may change and this method is const.
        RelayMessage fields = *this;
        exchangeFields(fields, [&out](const auto &field) { out << field; });
    }
    // Stop has no fields, so its payload is the type byte alone: the length is 1 and the frame is
    // 00 00 00 01 04.
    qToBigEndian(quint32(bytes.size() - lengthSize), bytes.data());
    return bytes;
}

bool operator==(const RelayMessage &a, const RelayMessage &b)
{
    // Fields the type does not carry are compared too, so a message read back from its frame
    // equals the original only if those were left at their defaults.
    return a.type == b.type && a.version == b.version && a.active == b.active
        && a.text == b.text && a.toPinPad == b.toPinPad && a.fromPinPad == b.fromPinPad
        && a.logType == b.logType && a.port == b.port && a.id == b.id && a.values == b.values;
}

RelayLinkReader::RelayLinkReader(Peer peer, QIODevice *device, QObject *parent)
    : QObject(parent)
    , peer(peer)
    , device(device)
{
    if (device) {
        connect(device, &QIODevice::readyRead, this, &RelayLinkReader::readDevice);
        // What came before this object did is not announced again; it is read from the event
        // loop, so that the owner can connect to the signals first.
        if (device->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, &RelayLinkReader::readDevice, Qt::QueuedConnection);
    }
}

void RelayLinkReader::readDevice()
{
    // A queued call can still arrive after a failure or after the device was deleted; the QPointer
    // is null in the second case.
    if (device && !failing)
        take(device->readAll());
}

void RelayLinkReader::take(const QByteArray &bytes)
{
    if (failing)
        return;
    buffer += bytes;
    // One read may hold several frames or a part of one. With 7 bytes, a 5-byte Stop and the first
    // 2 of the next frame, Stop is handed out and the 2 bytes wait for the next call.
    while (buffer.size() >= lengthSize) {
        const quint32 length = qFromBigEndian<quint32>(buffer.constData());
        // Tested before waiting for the payload, so a huge announced length cannot make the buffer
        // grow towards it. A length of exactly maxFrameSize passes.
        if (length > maxFrameSize) {
            fail(tr("Связь с процессом ретрансляции: сообщение в %1 байт больше допустимого")
                     .arg(length));
            return;
        }
        // The prefix stays in the buffer and is read again when more bytes come. The loop's
        // condition keeps this subtraction from going below zero.
        if (quint32(buffer.size() - lengthSize) < length)
            return;
        const QByteArray payload = buffer.mid(lengthSize, length);
        // Removed before decoding, so the buffer already starts at the next frame while receivers
        // of the signal run.
        buffer.remove(0, lengthSize + length);
        if (!decode(payload))
            return;
    }
}

bool RelayLinkReader::decode(const QByteArray &payload)
{
    QDataStream in(payload);
    in.setVersion(streamVersion);
    quint8 typeNumber = 0;
    in >> typeNumber;
    if (in.status() != QDataStream::Ok) {
        fail(tr("Связь с процессом ретрансляции: пустое сообщение"));
        return false;
    }
    const auto type = RelayMessage::Type(typeNumber);
    const bool known = RelayMessage::fromWindow(type) || RelayMessage::fromHost(type);
    // The peer is the other end: a reader made for WindowPeer accepts what the window sends.
    const bool fromPeer = peer == WindowPeer ? RelayMessage::fromWindow(type)
                                             : RelayMessage::fromHost(type);
    if (!known) {
        fail(tr("Связь с процессом ретрансляции: неизвестное сообщение (тип %1)")
                 .arg(typeNumber));
        return false;
    }
    if (!fromPeer) {
        fail(tr("Связь с процессом ретрансляции: сообщение типа %1 пришло не с той стороны")
                 .arg(typeNumber));
        return false;
    }
    if (!helloSeen && type != RelayMessage::Hello) {
        fail(tr("Связь с процессом ретрансляции: первым пришло сообщение типа %1, а не приветствие")
                 .arg(typeNumber));
        return false;
    }

    RelayMessage message = RelayMessage::bare(type);
    // Reading past the end does not stop here; the stream keeps its error status, which is checked
    // below.
    exchangeFields(message, [&in](auto &field) { in >> field; });
    // Every version's Hello starts with the version, so that a peer of another version is told
    // so, whatever else its Hello holds.
    if (type == RelayMessage::Hello && in.status() == QDataStream::Ok
        && message.version != RelayMessage::protocolVersion) {
        fail(tr("Связь с процессом ретрансляции: другая сторона говорит на версии %1 "
                "протокола, а эта программа — на версии %2; установите обе программы из "
                "одного выпуска")
                 .arg(message.version)
                 .arg(RelayMessage::protocolVersion));
        return false;
    }
    // A short or a long payload is a peer that writes this type otherwise than we read it.
    if (in.status() != QDataStream::Ok || !in.atEnd()) {
        fail(tr("Связь с процессом ретрансляции: искажённое сообщение типа %1").arg(typeNumber));
        return false;
    }
    if (type == RelayMessage::Hello) {
        if (helloSeen) {
            fail(tr("Связь с процессом ретрансляции: повторное приветствие"));
            return false;
        }
        // Set before the signal, so that greeted() is already true for whoever receives the Hello.
        helloSeen = true;
    }
    emit received(message);
    return true;
}

void RelayLinkReader::fail(const QString &text)
{
    // Set before anything is signalled, so that a slot, or the closing of the device, cannot start
    // another read.
    failing = true;
    buffer.clear();
    emit failed(text);
    if (device)
        device->close();
}
