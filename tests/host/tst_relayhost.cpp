// The real relay host, started as the window will start it: over a local server of the test's,
// with the simulated register driver beside it, a real virtual pair and a settings store of the
// test's own. The test speaks the window's side of the link.

#include "applicationnames.h"
#include "kovrelprocess.h"
#include "relaylink.h"
#include "virtualpair.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class tst_RelayHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void relaysAndEnds_data();
    void relaysAndEnds();
    void refusesWindow_data();
    void refusesWindow();
    void driverMissing();
    void noServerGiven();
    void hungCallEndsHost_data();
    void hungCallEndsHost();

private:
    // Starts the host (by default the built one) and takes its connection.
    bool launchHost(const QStringList &more = {}, const QString &program = KOVREL_RELAY_HOST_PATH);
    void send(const RelayMessage &message);
    // Waits for a message from the host that `matches`, and drops it and those before it.
    bool awaitMessage(const RelayMessage &expected, int timeoutMs = 20000);
    QString callLog() const;
    // The host ended by itself, with an exit status.
    bool hostEnds();

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<VirtualPair> pair;
    std::unique_ptr<QLocalServer> server;
    std::unique_ptr<KovrelProcess> host;
    QLocalSocket *link = nullptr;
    std::unique_ptr<RelayLinkReader> reader;
    // Those not yet waited for, and all of them.
    QList<RelayMessage> messages;
    QList<RelayMessage> allMessages;
    QStringList refusals;
    const RelayMessage stopped
        = RelayMessage::stateChanged(QStringLiteral("Остановлено"), QStringLiteral("COM7"));
};

void tst_RelayHost::initTestCase()
{
    // The store's place under the test's config home is named as the program names it.
    setApplicationNames();
    qRegisterMetaType<RelayMessage>();
}

void tst_RelayHost::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    QVERIFY(QDir(folder->path()).mkpath(QStringLiteral("config")));
    pair = std::make_unique<VirtualPair>();
    QVERIFY2(pair->isReady(), qPrintable(pair->errorString()));
    choosePort(folder->filePath(QStringLiteral("config")), 7);
    server = std::make_unique<QLocalServer>();
    QVERIFY2(server->listen(folder->filePath(QStringLiteral("link"))),
             qPrintable(server->errorString()));
    messages.clear();
    allMessages.clear();
    refusals.clear();
}

void tst_RelayHost::cleanup()
{
    reader.reset();
    host.reset();
    server.reset();
    pair.reset();
    folder.reset();
}

bool tst_RelayHost::launchHost(const QStringList &more, const QString &program)
{
    host = std::make_unique<KovrelProcess>(folder->filePath(QStringLiteral("config")),
                                           pair->portFolder());
    QProcessEnvironment environment = host->processEnvironment();
    environment.insert(QStringLiteral("KOVREL_SIM_CALL_LOG"),
                       folder->filePath(QStringLiteral("calls.log")));
    host->setProcessEnvironment(environment);
    host->launch(QStringList{QStringLiteral("--server"), server->fullServerName()} + more,
                 program);
    if (!server->waitForNewConnection(20000))
        return false;
    link = server->nextPendingConnection();
    reader = std::make_unique<RelayLinkReader>(RelayLinkReader::HostPeer, link);
    connect(reader.get(), &RelayLinkReader::received, this,
            [this](const RelayMessage &message) {
                messages << message;
                allMessages << message;
            });
    connect(reader.get(), &RelayLinkReader::failed, this,
            [this](const QString &text) { refusals << text; });
    return true;
}

void tst_RelayHost::send(const RelayMessage &message)
{
    link->write(message.frame());
}

bool tst_RelayHost::awaitMessage(const RelayMessage &expected, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    forever {
        const qsizetype at = messages.indexOf(expected);
        if (at >= 0) {
            messages.remove(0, at + 1);
            return true;
        }
        if (deadline.hasExpired() || !refusals.isEmpty())
            return false;
        QTest::qWait(10);
    }
}

bool tst_RelayHost::hostEnds()
{
    // The event loop of a wait may have seen it end already.
    if (host->state() != QProcess::NotRunning)
        host->waitForFinished(60000);
    return host->state() == QProcess::NotRunning && host->exitStatus() == QProcess::NormalExit;
}

QString tst_RelayHost::callLog() const
{
    QFile file(folder->filePath(QStringLiteral("calls.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void tst_RelayHost::relaysAndEnds_data()
{
    QTest::addColumn<QString>("ending");

    QTest::newRow("stop, then the window goes") << QStringLiteral("stop");
    QTest::newRow("the window goes while running") << QStringLiteral("close");
    QTest::newRow("quit while running") << QStringLiteral("quit");
}

void tst_RelayHost::relaysAndEnds()
{
    QFETCH(QString, ending);

    const QString trafficFolder = folder->filePath(QStringLiteral("traffic"));
    QVERIFY(launchHost({QStringLiteral("--traffic-log"), trafficFolder}));
    QVERIFY(awaitMessage(RelayMessage::hello()));
    send(RelayMessage::hello());
    QVERIFY(awaitMessage(RelayMessage::activeChanged(false)));
    QVERIFY(awaitMessage(stopped));
    const QString note = QStringLiteral("Процесс связи с ККТ перезапущен");
    send(RelayMessage::withText(RelayMessage::Note, note));

    send(RelayMessage::bare(RelayMessage::Start));
    QVERIFY(awaitMessage(RelayMessage::activeChanged(true)));
    QVERIFY(awaitMessage(RelayMessage::stateChanged(QStringLiteral("Работает"), QStringLiteral("COM7"))));

    // The simulated pinpad gives back every block it gets.
    QSerialPort paymentEnd(pair->path(QStringLiteral("COM8")));
    QVERIFY(paymentEnd.open(QIODevice::ReadWrite));
    const QByteArray block("\x02\x0A\xFF", 3);
    paymentEnd.write(block);
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += paymentEnd.readAll()).size() >= block.size(), 20000);
    QCOMPARE(echoed, block);
    QVERIFY(awaitMessage(RelayMessage::bytesChanged(3, 3)));
    // The blocks' lines, as the window's log view shows them.
    QTRY_VERIFY(allMessages.contains(
        RelayMessage::logLine(QtDebugMsg, QStringLiteral("<-- 02 0A FF  (3б)"))));
    QTRY_VERIFY(allMessages.contains(
        RelayMessage::logLine(QtDebugMsg, QStringLiteral("--> 02 0A FF  (3б)"))));
    QVERIFY(refusals.isEmpty());

    if (ending == QLatin1String("stop")) {
        send(RelayMessage::bare(RelayMessage::Stop));
        QVERIFY(awaitMessage(stopped));
        QVERIFY(awaitMessage(RelayMessage::activeChanged(false)));
        // Told done once the register has left pinpad mode.
        QVERIFY(awaitMessage(RelayMessage::bare(RelayMessage::StopDone)));
        QVERIFY2(callLog().contains(QStringLiteral("setDeviceEnabled(0)")), qPrintable(callLog()));
        link->disconnectFromServer();
    } else if (ending == QLatin1String("quit")) {
        send(RelayMessage::bare(RelayMessage::Quit));
        // The window hears the relay stop before the host goes.
        QVERIFY(awaitMessage(stopped));
        QVERIFY(awaitMessage(RelayMessage::activeChanged(false)));
        QTRY_COMPARE(link->state(), QLocalSocket::UnconnectedState);
    } else {
        link->disconnectFromServer();
    }
    QVERIFY2(hostEnds(), qPrintable(host->errorText()));
    QCOMPARE(host->exitCode(), 0);

    // The register left pinpad mode before the driver object was released, whatever ended it.
    const QStringList calls = callLog().split(QLatin1Char('\n'));
    const qsizetype disabled = calls.lastIndexOf(QStringLiteral("setDeviceEnabled(0)"));
    const qsizetype released = calls.lastIndexOf(QStringLiteral("ReleaseVexaInterface()"));
    QVERIFY2(disabled >= 0 && released > disabled, qPrintable(calls.join(QLatin1Char('|'))));

    QFile traffic(trafficFolder + QStringLiteral("/kovrel-traffic.log"));
    QVERIFY(traffic.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(traffic.readAll());
    QVERIFY2(written.contains(QStringLiteral("<-- (3б) 02 0A FF")), qPrintable(written));
    QVERIFY2(written.contains(QStringLiteral("--> (3б) 02 0A FF")), qPrintable(written));
    QVERIFY2(written.contains(QStringLiteral("Состояние: Работает")), qPrintable(written));
    QVERIFY2(written.contains(QStringLiteral("Состояние: Остановлено")), qPrintable(written));
    QVERIFY2(written.contains(QStringLiteral("Ошибка: ") + note), qPrintable(written));
}

void tst_RelayHost::refusesWindow_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    QTest::newRow("newer version") << RelayMessage::hello(RelayMessage::protocolVersion + 1).frame()
                                   << QStringLiteral("версии %1 протокола")
                                          .arg(RelayMessage::protocolVersion + 1);
    QTest::newRow("older version") << RelayMessage::hello(0).frame()
                                   << QStringLiteral("версии 0 протокола");
    QTest::newRow("start before hello") << RelayMessage::bare(RelayMessage::Start).frame()
                                        << QStringLiteral("а не приветствие");
}

void tst_RelayHost::refusesWindow()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);

    QVERIFY(launchHost());
    QVERIFY(awaitMessage(RelayMessage::hello()));
    link->write(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(link->state(), QLocalSocket::UnconnectedState, 20000);
    QVERIFY(hostEnds());
    QCOMPARE(host->exitCode(), 1);
    const QString error = host->errorText();
    QVERIFY2(error.contains(reason), qPrintable(error));
    // Refused before anything was asked of the register.
    QVERIFY2(!callLog().contains(QStringLiteral("setPinPadMode")), qPrintable(callLog()));
}

void tst_RelayHost::driverMissing()
{
    // The host alone in a folder: no driver library beside it.
    QTemporaryDir programFolder;
    QVERIFY(programFolder.isValid());
    const QString program = programFolder.filePath(QStringLiteral("KovrelRelayHost"));
    QVERIFY(QFile::copy(QStringLiteral(KOVREL_RELAY_HOST_PATH), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));

    QVERIFY(launchHost({}, program));
    QVERIFY(awaitMessage(RelayMessage::hello()));
    const QString expected = QStringLiteral("Ошибка загрузки библиотеки %1//vexa")
                                 .arg(programFolder.path());
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(allMessages.begin(), allMessages.end(),
                                         [&](const RelayMessage &message) {
                                             return message.type == RelayMessage::LoadFailed
                                                 && message.text.startsWith(expected);
                                         }),
                             20000);
    QVERIFY(hostEnds());
    QCOMPARE(host->exitCode(), 1);
    QVERIFY(host->errorText().contains(expected));
}

void tst_RelayHost::noServerGiven()
{
    KovrelProcess lone(folder->filePath(QStringLiteral("config")));
    lone.launch({}, QStringLiteral(KOVREL_RELAY_HOST_PATH));
    QVERIFY(lone.finishes());
    QCOMPARE(lone.exitCode(), 1);
    QVERIFY(lone.errorText().contains(QStringLiteral("--server")));
}

void tst_RelayHost::hungCallEndsHost_data()
{
    QTest::addColumn<QString>("hang");
    QTest::addColumn<bool>("stopFirst");

    // A channel call in the relay's own thread, and Stop's last driver step in the host's main
    // thread: the stopped state is on the disk before it.
    QTest::newRow("channel write") << QStringLiteral("write") << false;
    QTest::newRow("disconnect at Stop") << QStringLiteral("setDeviceEnabled:2") << true;
}

void tst_RelayHost::hungCallEndsHost()
{
    QFETCH(QString, hang);
    QFETCH(bool, stopFirst);

    QSettings(storeFileIn(folder->filePath(QStringLiteral("config"))), QSettings::IniFormat)
        .setValue(QStringLiteral("Driver/CallLimit"), 1500);
    qputenv("KOVREL_SIM_HANG", hang.toUtf8());
    const QString trafficFolder = folder->filePath(QStringLiteral("traffic"));
    const bool launched = launchHost({QStringLiteral("--traffic-log"), trafficFolder});
    qunsetenv("KOVREL_SIM_HANG");
    QVERIFY(launched);
    QVERIFY(awaitMessage(RelayMessage::hello()));
    send(RelayMessage::hello());
    send(RelayMessage::bare(RelayMessage::Start));
    QVERIFY(awaitMessage(RelayMessage::activeChanged(true)));
    if (stopFirst) {
        send(RelayMessage::bare(RelayMessage::Stop));
        QVERIFY(awaitMessage(RelayMessage::activeChanged(false)));
    } else {
        QSerialPort paymentEnd(pair->path(QStringLiteral("COM8")));
        QVERIFY(paymentEnd.open(QIODevice::ReadWrite));
        paymentEnd.write("\x02\x01", 2);
        QVERIFY(paymentEnd.waitForBytesWritten(5000));
    }

    QVERIFY(hostEnds());
    QCOMPARE(host->exitCode(), int(RelayHostExit::DriverHung));
    const QString error = host->errorText();
    QVERIFY2(error.contains(QStringLiteral("Драйвер ККТ не отвечает")), qPrintable(error));
    QVERIFY2(error.contains(hang.section(QLatin1Char(':'), 0, 0)), qPrintable(error));
    if (stopFirst) {
        QFile traffic(trafficFolder + QStringLiteral("/kovrel-traffic.log"));
        QVERIFY(traffic.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(traffic.readAll());
        QVERIFY2(written.contains(QStringLiteral("Состояние: Остановлено")), qPrintable(written));
    }
}

QTEST_GUILESS_MAIN(tst_RelayHost)
#include "tst_relayhost.moc"
