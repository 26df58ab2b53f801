#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

class QIODevice;

// The messages between the window's process and the relay host over their local socket.
//
// A frame is a 4-byte big-endian payload length, then the payload: a QDataStream (stream
// version Qt_6_0) holding a quint8 type and the type's fields. Each side's first message is
// Hello with its protocol version; a peer speaking another version is refused. The window sends
// Start, StartUnattended, Stop and Quit; the host reports Active, State, Bytes, Log, Error and
// ErrorCleared, RelayControl's signals of the same names.
struct RelayMessage
{
    // The numbers are on the wire: a new type takes a new number.
    enum Type : quint8 {
        Hello = 1,
        Start = 2,
        StartUnattended = 3,
        Stop = 4,
        Quit = 5,
        Active = 6,
        State = 7,
        Bytes = 8,
        Log = 9,
        Error = 10,
        ErrorCleared = 11,
    };

    // Bumped whenever a message's fields or meaning change.
    static constexpr quint32 protocolVersion = 1;

    Type type = Hello;
    quint32 version = 0;    // Hello
    bool active = false;    // Active
    QString text;           // State, Log, Error
    qint64 toPinPad = 0;    // Bytes
    qint64 fromPinPad = 0;  // Bytes
    qint32 logType = 0;     // Log: a QtMsgType

    static RelayMessage hello(quint32 version = protocolVersion);
    // Start, StartUnattended, Stop, Quit, ErrorCleared: the type alone.
    static RelayMessage bare(Type type);
    static RelayMessage activeChanged(bool active);
    static RelayMessage stateChanged(const QString &text);
    static RelayMessage bytesChanged(qint64 toPinPad, qint64 fromPinPad);
    static RelayMessage logLine(QtMsgType type, const QString &text);
    static RelayMessage errorOccurred(const QString &text);

    // Whether the window sends this type (Hello goes both ways).
    static bool fromWindow(Type type);
    static bool fromHost(Type type);

    // The whole frame, length included.
    QByteArray frame() const;

    friend bool operator==(const RelayMessage &a, const RelayMessage &b);
};

Q_DECLARE_METATYPE(RelayMessage)

// Cuts the bytes from the peer into messages. The first must be Hello with our protocol version;
// after it, messages of the peer's direction are handed out whole, in order. Anything else (a
// frame longer than maxFrameSize, an unknown type, one the peer does not send, a payload that
// does not read as its type) is a protocol error: failed() says why, once, the device is closed
// and nothing more is read.
class RelayLinkReader : public QObject
{
    Q_OBJECT

public:
    enum Peer { WindowPeer, HostPeer };

    static constexpr quint32 maxFrameSize = 1024 * 1024;

    // Reads `device` (a connected QLocalSocket) as its bytes come; without a device, bytes are
    // given to take().
    explicit RelayLinkReader(Peer peer, QIODevice *device = nullptr, QObject *parent = nullptr);

    void take(const QByteArray &bytes);
    bool hasFailed() const { return failing; }
    // The peer's Hello has come.
    bool greeted() const { return helloSeen; }

signals:
    void received(const RelayMessage &message);
    void failed(const QString &text);

private:
    void readDevice();
    bool decode(const QByteArray &payload);
    void fail(const QString &text);

    Peer peer;
    QPointer<QIODevice> device;
    QByteArray buffer;
    bool helloSeen = false;
    bool failing = false;
};
