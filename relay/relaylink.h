#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QIODevice;

// The messages between the window's process and the relay host over their local socket.
//
// A frame is a 4-byte big-endian payload length, then the payload: a QDataStream (stream
// version Qt_6_0) holding a quint8 type and the type's fields. Each side's first message is
// Hello with its protocol version; a peer speaking another version is refused.
//
// The window sends Start and StartUnattended (with the virtual port's number in `port`, as the
// window's store has it), Stop and Quit; DriverRequest (a settings dialog's
// driver calls: id, action in `text`, arguments in `values`); and Note (a line of the window's
// own for the traffic file: why the host was started again, say).
// The host reports Active, State (with the port), Bytes, Log, Error and ErrorCleared,
// RelayControl's signals of the same names; StopDone when Stop's driver steps are over;
// DriverAnswer (id, failure in `text`, null when the calls went, values); LoadFailed when the
// driver library cannot be used, before it ends; and TrafficFile, how the traffic file is, when
// there is one: empty `text` while it is written, else the text that says why it is not.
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
        StopDone = 12,
        DriverRequest = 13,
        DriverAnswer = 14,
        Note = 15,
        LoadFailed = 16,
        TrafficFile = 17,
    };

    // Bumped whenever a message's fields or meaning change.
    static constexpr quint32 protocolVersion = 3;

    Type type = Hello;
    quint32 version = 0;    // Hello
    bool active = false;    // Active
    QString text;           // State, Log, Error, DriverRequest, DriverAnswer, Note, LoadFailed,
                            // TrafficFile
    QString port;           // State: the port's name; Start, StartUnattended: its number
    qint64 toPinPad = 0;    // Bytes
    qint64 fromPinPad = 0;  // Bytes
    qint32 logType = 0;     // Log: a QtMsgType
    quint32 id = 0;         // DriverRequest, DriverAnswer
    QVariantMap values;     // DriverRequest, DriverAnswer

    static RelayMessage hello(quint32 version = protocolVersion);
    // Stop, Quit, ErrorCleared, StopDone: the type alone.
    static RelayMessage bare(Type type);
    static RelayMessage start(bool attended, const QString &portNumber);
    // Error, Note, LoadFailed, TrafficFile: the type and a text.
    static RelayMessage withText(Type type, const QString &text);
    static RelayMessage activeChanged(bool active);
    static RelayMessage stateChanged(const QString &text, const QString &port);
    static RelayMessage bytesChanged(qint64 toPinPad, qint64 fromPinPad);
    static RelayMessage logLine(QtMsgType type, const QString &text);
    static RelayMessage errorOccurred(const QString &text);
    static RelayMessage driverRequest(quint32 id, const QString &action,
                                      const QVariantMap &arguments);
    static RelayMessage driverAnswer(quint32 id, const QString &failure,
                                     const QVariantMap &values);

    // Whether the window sends this type (Hello goes both ways).
    static bool fromWindow(Type type);
    static bool fromHost(Type type);

    // The whole frame, length included.
    QByteArray frame() const;

    friend bool operator==(const RelayMessage &a, const RelayMessage &b);
};

Q_DECLARE_METATYPE(RelayMessage)

// How the relay host ends, for the window's process that started it.
enum class RelayHostExit : int {
    // Asked to (Quit, or the window closed the link).
    Done = 0,
    // It could not begin: no window to talk to, the driver library unusable (LoadFailed said
    // why), the window speaking another protocol.
    Failed = 1,
    // A driver call did not come back within the call limit: the host ended itself.
    DriverHung = 3,
};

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
