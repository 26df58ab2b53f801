// The window's and the relay host's wire format: every message there and back, frames cut
// anywhere, and what a reader must refuse.

#include "relaylink.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

using Peer = RelayLinkReader::Peer;

// Each conversation has to open with this frame, because the reader refuses anything else that
// comes first, so most inputs below are built by putting it in front.
QByteArray helloFrame()
{
    return RelayMessage::hello().frame();
}

// A frame with the given payload, written by hand.
QByteArray rawFrame(const QByteArray &payload)
{
    // The length is four bytes, big-endian, and counts the payload only, not itself. A payload of
    // one byte gives 00 00 00 01 and then that byte, and an empty payload gives four zero bytes
    // and nothing more.
    QByteArray frame(4, '\0');
    qToBigEndian(quint32(payload.size()), frame.data());
    return frame + payload;
}

// A payload written with the wire's stream version.
template<typename... Fields>
QByteArray payload(quint8 type, const Fields &...fields)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    // The type byte goes first, then the fields in argument order. The C++ type of each argument
    // decides how many bytes it takes, which is why callers cast their numbers: quint8(0) is one
    // byte, qint32(0) is four.
    out << type;
    ((out << fields), ...);
    return bytes;
}

QList<RelayMessage> receivedMessages(const QSignalSpy &spy)
{
    // Keeps the order of emission, so the result can be compared with a whole conversation at
    // once.
    QList<RelayMessage> messages;
    for (const QList<QVariant> &arguments : spy)
        messages << arguments.at(0).value<RelayMessage>();
    return messages;
}

// A conversation of each direction, every type of that direction once, after the Hello.
QList<RelayMessage> windowTalk()
{
    // Hello has to stay first, or the reader would refuse the rest. The same list serves as the
    // input and as the expected result, so a message added here is covered both in the cut test
    // and over the socket.
    return {RelayMessage::hello(),
            RelayMessage::start(true, QStringLiteral("7")),
            RelayMessage::start(false, QString()),
            RelayMessage::bare(RelayMessage::Stop),
            RelayMessage::driverRequest(4, QStringLiteral("check"),
                                        {{QStringLiteral("port"), 3}, {QStringLiteral("baudRate"), 115200}}),
            RelayMessage::withText(RelayMessage::Note, QStringLiteral("Драйвер ККТ не отвечает")),
            RelayMessage::bare(RelayMessage::Quit)};
}

QList<RelayMessage> hostTalk()
{
    return {RelayMessage::hello(),
            RelayMessage::activeChanged(true),
            RelayMessage::stateChanged(QStringLiteral("Ожидание порта COM7"), QStringLiteral("COM7")),
            RelayMessage::bytesChanged(Q_INT64_C(5000000000), 17),
            RelayMessage::logLine(QtWarningMsg, QStringLiteral("<-- (3б) 02 0A FF")),
            RelayMessage::errorOccurred(QStringLiteral("Нет связи с ККТ")),
            RelayMessage::bare(RelayMessage::ErrorCleared),
            RelayMessage::activeChanged(false),
            RelayMessage::bare(RelayMessage::StopDone),
            RelayMessage::driverAnswer(4, QString(), {{QStringLiteral("document"), QStringLiteral("<x/>")}}),
            RelayMessage::withText(RelayMessage::LoadFailed, QStringLiteral("Ошибка загрузки")),
            RelayMessage::withText(RelayMessage::TrafficFile,
                                   QStringLiteral("Журнал обмена не записывается (/var/log/kovrel/"
                                                  "kovrel-traffic.log): Permission denied")),
            RelayMessage::withText(RelayMessage::TrafficFile, QString())};
}

QByteArray frames(const QList<RelayMessage> &messages)
{
    // Nothing separates the frames. Only the length in front of each one tells the reader where
    // the next begins.
    QByteArray bytes;
    for (const RelayMessage &message : messages)
        bytes += message.frame();
    return bytes;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot of the same name, which then runs once for each row.
class tst_RelayLink : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void piecesSplitAnywhere_data();
    void piecesSplitAnywhere();
    void largeMessagePasses();
    void refused_data();
    void refused();
    void overSocket();
    void refusalEndsConnection();
};

void tst_RelayLink::roundTrip_data()
{
    // The peer is the side whose messages the reader accepts, not the side the reader sits on. It
    // travels through the table as an int and is cast back in the test.
    QTest::addColumn<int>("peer");
    QTest::addColumn<RelayMessage>("message");

    const auto add = [](const char *name, Peer peer, const RelayMessage &message) {
        QTest::newRow(name) << int(peer) << message;
    };
    add("window hello", Peer::WindowPeer, RelayMessage::hello());
    add("start", Peer::WindowPeer, RelayMessage::start(true, QStringLiteral("12")));
    // QDataStream writes an empty string with length 0 and a null one with length 0xFFFFFFFF, so
    // this row and the next cover two different forms of "no text".
    add("start, no port chosen", Peer::WindowPeer, RelayMessage::start(true, QStringLiteral("")));
    add("start unattended, the store's port", Peer::WindowPeer, RelayMessage::start(false, QString()));
    add("stop", Peer::WindowPeer, RelayMessage::bare(RelayMessage::Stop));
    add("quit", Peer::WindowPeer, RelayMessage::bare(RelayMessage::Quit));
    // The request number has all 32 bits set, so a narrower field would lose part of it.
    add("driver request", Peer::WindowPeer,
        RelayMessage::driverRequest(0xFFFFFFFF, QStringLiteral("restore"),
                                    {{QStringLiteral("document"), QStringLiteral("<a b=\"1\"/>")}}));
    add("request without arguments", Peer::WindowPeer,
        RelayMessage::driverRequest(1, QStringLiteral("read"), {}));
    add("note", Peer::WindowPeer,
        RelayMessage::withText(RelayMessage::Note, QStringLiteral("Процесс связи с ККТ завершился")));
    add("host hello", Peer::HostPeer, RelayMessage::hello());
    add("active", Peer::HostPeer, RelayMessage::activeChanged(true));
    add("inactive", Peer::HostPeer, RelayMessage::activeChanged(false));
    add("state", Peer::HostPeer,
        RelayMessage::stateChanged(QStringLiteral("Работает"), QStringLiteral("COM12")));
    add("empty state", Peer::HostPeer, RelayMessage::stateChanged(QString(), QString()));
    // This is the largest qint64, the upper end of what the count can hold.
    add("bytes", Peer::HostPeer, RelayMessage::bytesChanged(Q_INT64_C(0x7FFFFFFFFFFFFFFF), 3));
    add("log debug", Peer::HostPeer, RelayMessage::logLine(QtDebugMsg, QStringLiteral("-->")));
    add("log critical", Peer::HostPeer,
        RelayMessage::logLine(QtCriticalMsg, QStringLiteral("Порт COM7 пропал")));
    add("error", Peer::HostPeer,
        RelayMessage::errorOccurred(QStringLiteral("Ошибка: \"кавычки\"\nи строка")));
    add("error cleared", Peer::HostPeer, RelayMessage::bare(RelayMessage::ErrorCleared));
    add("stop done", Peer::HostPeer, RelayMessage::bare(RelayMessage::StopDone));
    add("answer", Peer::HostPeer,
        RelayMessage::driverAnswer(7, QString(),
                                   {{QStringLiteral("port"), 3},
                                    {QStringLiteral("protocolList"), QStringLiteral("0:А;1:Б")}}));
    add("failed answer", Peer::HostPeer,
        RelayMessage::driverAnswer(8, QStringLiteral("Нет связи с ККТ"), {}));
    add("load failed", Peer::HostPeer,
        RelayMessage::withText(RelayMessage::LoadFailed, QStringLiteral("Ошибка загрузки библиотеки")));
}

void tst_RelayLink::roundTrip()
{
    QFETCH(int, peer);
    QFETCH(RelayMessage, message);

    RelayLinkReader reader{Peer(peer)};
    // The spies must exist before the first take(), since the signals are counted right after the
    // calls, with no event loop run in between.
    QSignalSpy received(&reader, &RelayLinkReader::received);
    QSignalSpy failed(&reader, &RelayLinkReader::failed);
    // A Hello under test must go in alone, because a second one on the same reader is refused as a
    // repeated greeting.
    if (message.type != RelayMessage::Hello)
        reader.take(helloFrame());
    reader.take(message.frame());

    QCOMPARE(failed.count(), 0);
    const QList<RelayMessage> messages = receivedMessages(received);
    // Has to come before last(), which must not be called on an empty list.
    QVERIFY(!messages.isEmpty());
    QCOMPARE(messages.last(), message);
    // The greeting is handed out through received() like any other message, so a row that needed
    // one in front expects two messages and a Hello row expects one.
    QCOMPARE(messages.count(), message.type == RelayMessage::Hello ? 1 : 2);
    QVERIFY(reader.greeted());
}

void tst_RelayLink::piecesSplitAnywhere_data()
{
    QTest::addColumn<int>("peer");
    QTest::addColumn<QList<RelayMessage>>("talk");

    QTest::newRow("window") << int(Peer::WindowPeer) << windowTalk();
    QTest::newRow("host") << int(Peer::HostPeer) << hostTalk();
}

void tst_RelayLink::piecesSplitAnywhere()
{
    QFETCH(int, peer);
    QFETCH(QList<RelayMessage>, talk);

    // The cut runs from 0 to the full size inclusive, so a conversation of 10 bytes would give 11
    // readers. At the two ends one of the pieces is empty, and take() must accept that without
    // effect.
    const QByteArray bytes = frames(talk);
    // Two pieces cut at every byte, and then every byte on its own.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        // A new reader for each cut is needed: the old one has already been greeted and would
        // refuse the Hello that opens the conversation.
        RelayLinkReader reader{Peer(peer)};
        QSignalSpy received(&reader, &RelayLinkReader::received);
        QSignalSpy failed(&reader, &RelayLinkReader::failed);
        reader.take(bytes.left(cut));
        reader.take(bytes.mid(cut));
        QVERIFY2(failed.isEmpty(), qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QCOMPARE(receivedMessages(received), talk);
    }
    RelayLinkReader reader{Peer(peer)};
    QSignalSpy received(&reader, &RelayLinkReader::received);
    for (char byte : bytes) {
        // A message is handed out when its last byte comes, not before.
        const qsizetype before = received.count();
        reader.take(QByteArray(1, byte));
        // One byte can complete at most one frame, because the next frame needs at least its own
        // four length bytes. The comparison after the loop shows that no message was lost or
        // changed.
        QVERIFY(received.count() - before <= 1);
    }
    QCOMPARE(receivedMessages(received), talk);
    QVERIFY(!reader.hasFailed());
}

void tst_RelayLink::largeMessagePasses()
{
    // Half a million characters: a payload of a little under the limit.
    const RelayMessage message
        = RelayMessage::errorOccurred(QString(500000, QLatin1Char('x')));
    // The limit applies to the payload, so the four length bytes are taken off. QDataStream stores
    // a QString as UTF-16, so the 500000 characters alone take 1000000 bytes.
    QVERIFY(quint32(message.frame().size() - 4) <= RelayLinkReader::maxFrameSize);
    RelayLinkReader reader(Peer::HostPeer);
    QSignalSpy received(&reader, &RelayLinkReader::received);
    // Both frames arrive in a single call, so take() must go on to the second after handing out
    // the first.
    reader.take(helloFrame() + message.frame());
    QCOMPARE(received.count(), 2);
    QCOMPARE(received.at(1).at(0).value<RelayMessage>(), message);
}

void tst_RelayLink::refused_data()
{
    QTest::addColumn<int>("peer");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("acceptedFirst");
    QTest::addColumn<QString>("reason");

    const QByteArray hello = helloFrame();
    QByteArray oversize(4, '\0');
    qToBigEndian(quint32(RelayLinkReader::maxFrameSize + 1), oversize.data());
    QByteArray huge(4, '\0');
    qToBigEndian(quint32(0xFFFFFFFF), huge.data());

    QTest::newRow("over the limit, before its payload")
        << int(Peer::HostPeer) << hello + oversize << 1 << QStringLiteral("больше допустимого");
    QTest::newRow("largest length") << int(Peer::WindowPeer) << hello + huge << 1
                                    << QStringLiteral("больше допустимого");
    QTest::newRow("over the limit as the first frame")
        << int(Peer::WindowPeer) << oversize << 0 << QStringLiteral("больше допустимого");
    QTest::newRow("type 0") << int(Peer::HostPeer) << hello + rawFrame(payload(quint8(0))) << 1
                            << QStringLiteral("неизвестное сообщение (тип 0)");
    QTest::newRow("type 18") << int(Peer::WindowPeer) << hello + rawFrame(payload(quint8(18)))
                             << 1 << QStringLiteral("неизвестное сообщение (тип 18)");
    QTest::newRow("type 255") << int(Peer::HostPeer) << rawFrame(payload(quint8(255))) << 0
                              << QStringLiteral("неизвестное сообщение (тип 255)");
    QTest::newRow("empty payload") << int(Peer::HostPeer) << hello + rawFrame(QByteArray()) << 1
                                   << QStringLiteral("пустое сообщение");
    QTest::newRow("host told to start")
        << int(Peer::HostPeer) << hello + RelayMessage::bare(RelayMessage::Start).frame() << 1
        << QStringLiteral("не с той стороны");
    QTest::newRow("window told a state")
        << int(Peer::WindowPeer)
        << hello + RelayMessage::stateChanged(QStringLiteral("Работает"), QString()).frame() << 1
        << QStringLiteral("не с той стороны");
    QTest::newRow("host sent a driver request")
        << int(Peer::HostPeer)
        << hello + RelayMessage::driverRequest(1, QStringLiteral("read"), {}).frame() << 1
        << QStringLiteral("не с той стороны");
    QTest::newRow("state without its port")
        << int(Peer::HostPeer)
        << hello + rawFrame(payload(quint8(RelayMessage::State), QStringLiteral("Работает"))) << 1
        << QStringLiteral("искажённое сообщение типа 7");
    QTest::newRow("start before hello")
        << int(Peer::WindowPeer) << RelayMessage::bare(RelayMessage::Start).frame() << 0
        << QStringLiteral("а не приветствие");
    QTest::newRow("older version") << int(Peer::WindowPeer) << RelayMessage::hello(1).frame() << 0
                                   << QStringLiteral("версии 1 протокола, а эта программа — на версии %1")
                                          .arg(RelayMessage::protocolVersion);
    QTest::newRow("version 0") << int(Peer::HostPeer) << RelayMessage::hello(0).frame() << 0
                               << QStringLiteral("версии 0 протокола");
    QTest::newRow("newer version with more in its hello")
        << int(Peer::HostPeer) << rawFrame(payload(quint8(1), quint32(7), QStringLiteral("x")))
        << 0 << QStringLiteral("версии 7 протокола");
    QTest::newRow("second hello") << int(Peer::HostPeer) << hello + hello << 1
                                  << QStringLiteral("повторное приветствие");
    QTest::newRow("hello without version")
        << int(Peer::WindowPeer) << rawFrame(payload(quint8(1))) << 0
        << QStringLiteral("искажённое сообщение типа 1");
    QTest::newRow("active without its flag")
        << int(Peer::HostPeer) << hello + rawFrame(payload(quint8(RelayMessage::Active))) << 1
        << QStringLiteral("искажённое сообщение типа 6");
    QTest::newRow("bytes with one count")
        << int(Peer::HostPeer) << hello + rawFrame(payload(quint8(RelayMessage::Bytes), qint64(1)))
        << 1 << QStringLiteral("искажённое сообщение типа 8");
    QTest::newRow("stop with a byte more")
        << int(Peer::WindowPeer) << hello + rawFrame(payload(quint8(RelayMessage::Stop), quint8(0)))
        << 1 << QStringLiteral("искажённое сообщение типа 4");
    QTest::newRow("log with a cut text")
        << int(Peer::HostPeer)
        << hello + rawFrame(payload(quint8(RelayMessage::Log), qint32(0)) + QByteArray("\0\0\0\x08" "ab", 6))
        << 1 << QStringLiteral("искажённое сообщение типа 9");
}

void tst_RelayLink::refused()
{
    QFETCH(int, peer);
    QFETCH(QByteArray, bytes);
    QFETCH(int, acceptedFirst);
    QFETCH(QString, reason);

    // A good message after the bad one must not come through.
    const RelayMessage good = peer == Peer::WindowPeer
                                  ? RelayMessage::bare(RelayMessage::Stop)
                                  : RelayMessage::bare(RelayMessage::ErrorCleared);
    RelayLinkReader reader{Peer(peer)};
    QSignalSpy received(&reader, &RelayLinkReader::received);
    QSignalSpy failed(&reader, &RelayLinkReader::failed);
    reader.take(bytes);
    reader.take(good.frame());
    // Even a new greeting does not revive a reader that has refused. All three calls together must
    // give one failure and no further message.
    reader.take(helloFrame() + good.frame());

    QCOMPARE(failed.count(), 1);
    const QString text = failed.at(0).at(0).toString();
    QVERIFY2(text.contains(reason), qPrintable(text));
    QCOMPARE(received.count(), acceptedFirst);
    QVERIFY(reader.hasFailed());
}

void tst_RelayLink::overSocket()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QLocalServer server;
    QVERIFY2(server.listen(folder.filePath(QStringLiteral("link"))),
             qPrintable(server.errorString()));
    QLocalSocket window;
    window.connectToServer(server.fullServerName());
    QVERIFY(server.waitForNewConnection(5000));
    // The server is the parent of this socket, so it must not be deleted here and stays valid only
    // as long as the server does.
    QLocalSocket *host = server.nextPendingConnection();
    QVERIFY(window.waitForConnected(5000));

    // Each reader is given the opposite side as its peer. With a device passed in, it reads by
    // itself and the test never calls take().
    RelayLinkReader atHost(Peer::WindowPeer, host);
    RelayLinkReader atWindow(Peer::HostPeer, &window);
    QSignalSpy hostReceived(&atHost, &RelayLinkReader::received);
    QSignalSpy windowReceived(&atWindow, &RelayLinkReader::received);

    window.write(frames(windowTalk()));
    host->write(frames(hostTalk()));
    // QTRY_COMPARE keeps the event loop running until the values match or its time runs out, which
    // lets the sockets deliver their data.
    QTRY_COMPARE(receivedMessages(hostReceived), windowTalk());
    QTRY_COMPARE(receivedMessages(windowReceived), hostTalk());
}

void tst_RelayLink::refusalEndsConnection()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QLocalServer server;
    QVERIFY2(server.listen(folder.filePath(QStringLiteral("link"))),
             qPrintable(server.errorString()));
    QLocalSocket window;
    window.connectToServer(server.fullServerName());
    QVERIFY(server.waitForNewConnection(5000));
    QLocalSocket *host = server.nextPendingConnection();
    QVERIFY(window.waitForConnected(5000));
    // Bytes that came before the reader was made are read too.
    window.write(RelayMessage::hello(RelayMessage::protocolVersion + 1).frame());
    QVERIFY(window.waitForBytesWritten(5000));
    QTRY_VERIFY(host->bytesAvailable() > 0);

    QSignalSpy closed(&window, &QLocalSocket::disconnected);
    RelayLinkReader atHost(Peer::WindowPeer, host);
    QSignalSpy failed(&atHost, &RelayLinkReader::failed);
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(failed.at(0).at(0).toString().contains(
        QStringLiteral("версии %1").arg(RelayMessage::protocolVersion + 1)));
    QVERIFY(!host->isOpen());
    QTRY_COMPARE(closed.count(), 1);
}

// Provides a QCoreApplication, which the socket tests need for their event loop, without requiring
// a display.
QTEST_GUILESS_MAIN(tst_RelayLink)
#include "tst_relaylink.moc"
