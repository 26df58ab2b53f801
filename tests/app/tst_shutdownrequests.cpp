// The system's requests to end the program: each signal becomes one request from the event
// loop, unless the program was started with it ignored; and the real program, relaying, ends in
// order on each, and on --quit from a shell: the relay stopped as Stop does, the driver
// released, the traffic file written out, exit status 0.

#include "applicationnames.h"
#include "filetext.h"
#include "kovrelprocess.h"
#include "shutdownrequests.h"
#include "virtualpair.h"

#include <QDir>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class tst_ShutdownRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setApplicationNames(); }
    void signalBecomesRequest_data();
    void signalBecomesRequest();
    void ignoredSignalStaysIgnored_data();
    void ignoredSignalStaysIgnored();
    void programEndsInOrder_data();
    void programEndsInOrder();
    void programEndsWhileDriverHangs_data();
    void programEndsWhileDriverHangs();
};

namespace {

void addSignalRows()
{
    QTest::addColumn<int>("signalNumber");

    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// The driver calls of a call log, without the worker's polling and the reads of the last error.
QStringList driverCalls(const QString &callLog)
{
    static const QStringList left{"read", "getResultCode", "getResultDescription", "getDetailCode",
                                  "getDetailDescription"};
    QStringList calls;
    for (const QString &call : fileText(callLog).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!left.contains(call.section(QLatin1Char('('), 0, 0)))
            calls << call;
    }
    return calls;
}

} // namespace

void tst_ShutdownRequests::signalBecomesRequest_data()
{
    addSignalRows();
}

void tst_ShutdownRequests::signalBecomesRequest()
{
    QFETCH(int, signalNumber);

    struct sigaction before;
    QCOMPARE(::sigaction(signalNumber, nullptr, &before), 0);
    {
        ShutdownRequests requests;
        QSignalSpy requested(&requests, &ShutdownRequests::requested);
        // Twice before the event loop runs: both are seen, and nothing is lost or ends the
        // process.
        ::raise(signalNumber);
        ::raise(signalNumber);
        QVERIFY(requested.isEmpty());
        QTRY_COMPARE(requested.size(), 2);
        // Each says which signal asked, for the system log's line of the program's end.
        for (const QList<QVariant> &request : requested) {
            QCOMPARE(request.at(0).toString(),
                     QStringLiteral("сигнал %1").arg(QLatin1String(QTest::currentDataTag())));
        }
    }
    // Gone, it leaves the signal as it found it.
    struct sigaction after;
    QCOMPARE(::sigaction(signalNumber, nullptr, &after), 0);
    QVERIFY(after.sa_handler == before.sa_handler);
}

void tst_ShutdownRequests::ignoredSignalStaysIgnored_data()
{
    addSignalRows();
}

void tst_ShutdownRequests::ignoredSignalStaysIgnored()
{
    QFETCH(int, signalNumber);

    // Ignored when the watch begins, as under nohup.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before;
    QCOMPARE(::sigaction(signalNumber, &ignore, &before), 0);
    const auto restore = qScopeGuard([&] { ::sigaction(signalNumber, &before, nullptr); });
    // A watched signal that is not ignored, sent after it: its one request shows that the
    // ignored one, raised first, made none.
    const int marker = signalNumber == SIGTERM ? SIGINT : SIGTERM;
    {
        ShutdownRequests requests;
        QSignalSpy requested(&requests, &ShutdownRequests::requested);
        struct sigaction during;
        QCOMPARE(::sigaction(signalNumber, nullptr, &during), 0);
        QVERIFY(during.sa_handler == SIG_IGN);
        ::raise(signalNumber);
        ::raise(marker);
        QTRY_COMPARE(requested.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(requested.size(), 1);
    }
    struct sigaction after;
    QCOMPARE(::sigaction(signalNumber, nullptr, &after), 0);
    QVERIFY(after.sa_handler == SIG_IGN);
}

void tst_ShutdownRequests::programEndsInOrder_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QStringList>("command"); // run instead of sending a signal
    // What starts the program with a signal ignored, and that signal, sent while it relays.
    QTest::addColumn<QStringList>("launcher");
    QTest::addColumn<int>("ignoredSignal");

    QTest::newRow("SIGTERM") << SIGTERM << QStringList() << QStringList() << 0;
    QTest::newRow("SIGINT") << SIGINT << QStringList() << QStringList() << 0;
    QTest::newRow("SIGHUP") << SIGHUP << QStringList() << QStringList() << 0;
    // Support's maintenance script, from a shell.
    QTest::newRow("--quit") << 0 << QStringList{KOVRELUTIL_PATH, "--quit"} << QStringList() << 0;
    // The package about to be upgraded or removed.
    QTest::newRow("package's prerm")
        << 0 << QStringList{"/bin/sh", KOVREL_PRERM_PATH, "upgrade"} << QStringList() << 0;
    // Started with nohup from an SSH session, which then ends: the session's SIGHUP is not for
    // the program.
    QTest::newRow("SIGTERM, started under nohup")
        << SIGTERM << QStringList() << QStringList{"nohup"} << SIGHUP;
    // A script's background job: Ctrl+C in the script's terminal is not for the program.
    QTest::newRow("SIGTERM, started with SIGINT ignored")
        << SIGTERM << QStringList()
        << QStringList{"/bin/sh", "-c", "trap '' INT && exec \"$0\" \"$@\""} << SIGINT;
}

void tst_ShutdownRequests::programEndsInOrder()
{
    QFETCH(int, signalNumber);
    QFETCH(QStringList, command);
    QFETCH(QStringList, launcher);
    QFETCH(int, ignoredSignal);

    VirtualPair pair;
    QVERIFY2(pair.isReady(), qPrintable(pair.errorString()));
    QTemporaryDir home;
    QTemporaryDir logs;
    QVERIFY(home.isValid() && logs.isValid());
    choosePort(home.path(), 7);
    const QString callLog = logs.filePath(QStringLiteral("calls.log"));
    KovrelProcess program(home.path(), pair.portFolder());
    QProcessEnvironment environment = program.processEnvironment();
    environment.insert(QStringLiteral("KOVREL_SIM_CALL_LOG"), callLog);
    program.setProcessEnvironment(environment);
    // The package's prerm ends every copy of the program file it names: a copy of the program of
    // this test's own, so that no other test's program is ended with it.
    QTemporaryDir programFolder;
    const QString programFile = programFolder.filePath(QStringLiteral("KovrelUtil"));
    for (const QString &name : {QStringLiteral("KovrelUtil"), QStringLiteral("KovrelRelayHost"),
                                QStringLiteral("libvexa.so")}) {
        QVERIFY(QFile::copy(QFileInfo(KOVRELUTIL_PATH).dir().filePath(name),
                            programFolder.filePath(name)));
    }
    const QString file = logs.filePath(QStringLiteral("kovrel-traffic.log"));
    const QStringList arguments{"--start", "--minimized", "--traffic-log", logs.path()};
    if (launcher.isEmpty())
        program.launch(arguments, programFile);
    else
        program.launch(launcher.mid(1) + QStringList{programFile} + arguments, launcher.first());
    QTRY_VERIFY_WITH_TIMEOUT(fileText(file).contains(QStringLiteral("Состояние: Работает")), 60000);

    if (ignoredSignal != 0) {
        QCOMPARE(::kill(pid_t(program.processId()), ignoredSignal), 0);
        // Asked twice from a shell, each answered from the event loop after the signal came: a
        // copy that took it as a request to end would have gone by the second.
        for (int i = 0; i < 2; ++i) {
            KovrelProcess asking(home.path());
            asking.launch({"--status"});
            QVERIFY(asking.finishes());
            QCOMPARE(asking.exitCode(), 0);
            QVERIFY(asking.readAllStandardOutput().startsWith("Состояние: Работает\n"));
        }
    }

    // A payment's last block goes through, and the system ends the program at once.
    QSerialPort paymentEnd;
    paymentEnd.setPortName(pair.path(QStringLiteral("COM8")));
    QVERIFY(paymentEnd.open(QIODevice::ReadWrite));
    paymentEnd.write("last");
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += paymentEnd.readAll(), echoed.size() >= 4), 60000);
    QCOMPARE(echoed, QByteArray("last"));
    if (command.isEmpty()) {
        QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    } else {
        // The package's prerm names the program's folder when the package is made: here, the
        // folder of this test's copy.
        const QString prerm = programFolder.filePath(QStringLiteral("prerm"));
        QFile prermFile(prerm);
        QVERIFY(prermFile.open(QIODevice::WriteOnly));
        prermFile.write(fileText(QStringLiteral(KOVREL_PRERM_PATH))
                            .replace(QStringLiteral("@KOVREL_PROGRAM_DIR@"),
                                     QFileInfo(programFolder.path()).canonicalFilePath())
                            .toUtf8());
        prermFile.close();
        command.replaceInStrings(QStringLiteral(KOVREL_PRERM_PATH), prerm);
        KovrelProcess asking(home.path());
        asking.launch(command.mid(1), command.first());
        QVERIFY2(asking.finishes(), qPrintable(asking.errorText()));
        QCOMPARE(asking.exitCode(), 0);
        // It returns once the copy has ended.
        QVERIFY(program.waitForFinished(2000));
    }

    if (program.state() != QProcess::NotRunning)
        QVERIFY2(program.finishes(), qPrintable(program.errorText()));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // The traffic file holds the block both ways, then the stop.
    const QStringList lines = fileText(file).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.filter(QStringLiteral("<-- (4б) 6C 61 73 74")).size() == 1,
             qPrintable(lines.join('\n')));
    QVERIFY2(lines.filter(QStringLiteral("--> (4б) 6C 61 73 74")).size() == 1,
             qPrintable(lines.join('\n')));
    QVERIFY2(lines.last().endsWith(QStringLiteral("Состояние: Остановлено")),
             qPrintable(lines.join('\n')));

    // The driver: the channel closed and the register disabled as Stop does, the driver
    // object released last, and no channel call after Stop.
    if (!QFile::exists(callLog))
        QSKIP("The simulated driver wrote no call log to KOVREL_SIM_CALL_LOG");
    const QStringList calls = driverCalls(callLog);
    const qsizetype stop = calls.lastIndexOf(QStringLiteral("setDeviceEnabled(0)"));
    QVERIFY2(stop > 0, qPrintable(calls.join(' ')));
    QCOMPARE(calls.at(stop - 1), QStringLiteral("close()"));
    QCOMPARE(calls.last(), QStringLiteral("ReleaseVexaInterface()"));
    const QStringList afterStop = fileText(callLog)
                                      .section(QStringLiteral("setDeviceEnabled(0)\n"), -1)
                                      .split('\n', Qt::SkipEmptyParts);
    QVERIFY2(afterStop.filter(QRegularExpression(QStringLiteral("^(read|write)\\("))).isEmpty(),
             qPrintable(afterStop.join(' ')));
}

void tst_ShutdownRequests::programEndsWhileDriverHangs_data()
{
    QTest::addColumn<QStringList>("command"); // run instead of SIGTERM
    QTest::addColumn<QString>("hang");        // the simulated driver's call that never returns

    QTest::newRow("SIGTERM, Stop's disconnect hangs")
        << QStringList() << QStringLiteral("setDeviceEnabled:2");
    QTest::newRow("--quit, Stop's disconnect hangs")
        << QStringList{KOVRELUTIL_PATH, "--quit"} << QStringLiteral("setDeviceEnabled:2");
    // The register gone in the middle of a payment: a block's write never returns, the next
    // block waits behind it.
    QTest::newRow("SIGTERM, a block's write hangs") << QStringList() << QStringLiteral("write:2");
}

void tst_ShutdownRequests::programEndsWhileDriverHangs()
{
    QFETCH(QStringList, command);
    QFETCH(QString, hang);

    VirtualPair pair;
    QVERIFY2(pair.isReady(), qPrintable(pair.errorString()));
    QTemporaryDir home;
    QTemporaryDir logs;
    QVERIFY(home.isValid() && logs.isValid());
    choosePort(home.path(), 7);
    // The call never returns, and the host would not end itself for ten minutes: only
    // the window's own bound ends the program.
    QSettings(storeFileIn(home.path()), QSettings::IniFormat)
        .setValue(QStringLiteral("Driver/CallLimit"), 600000);
    const QString callLog = logs.filePath(QStringLiteral("calls.log"));
    KovrelProcess program(home.path(), pair.portFolder());
    QProcessEnvironment environment = program.processEnvironment();
    environment.insert(QStringLiteral("KOVREL_SIM_CALL_LOG"), callLog);
    environment.insert(QStringLiteral("KOVREL_SIM_HANG"), hang);
    program.setProcessEnvironment(environment);
    const QString file = logs.filePath(QStringLiteral("kovrel-traffic.log"));
    program.launch({"--start", "--minimized", "--traffic-log", logs.path()});
    QTRY_VERIFY_WITH_TIMEOUT(fileText(file).contains(QStringLiteral("Состояние: Работает")), 60000);
    const bool writeHangs = hang.startsWith(QLatin1String("write"));
    if (writeHangs) {
        QSerialPort paymentEnd;
        paymentEnd.setPortName(pair.path(QStringLiteral("COM8")));
        QVERIFY(paymentEnd.open(QIODevice::ReadWrite));
        QByteArray echoed;
        paymentEnd.write("one");
        QTRY_VERIFY_WITH_TIMEOUT((echoed += paymentEnd.readAll(), echoed.size() >= 3), 20000);
        paymentEnd.write("two");
        QTRY_VERIFY_WITH_TIMEOUT(fileText(callLog).count(QStringLiteral("write(")) == 2, 20000);
        paymentEnd.write("three");
        QVERIFY(paymentEnd.waitForBytesWritten(5000));
        QTest::qWait(500);
    }

    if (command.isEmpty()) {
        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    } else {
        KovrelProcess asking(home.path());
        asking.launch(command.mid(1), command.first());
        QVERIFY2(asking.finishes(), qPrintable(asking.errorText()));
        QCOMPARE(asking.exitCode(), 0);
    }
    // Long before the hung call could end.
    QVERIFY2(program.finishes(30000), qPrintable(program.errorText()));
    QCOMPARE(program.exitCode(), 0);

    // The hung call was under way: the relay's process was ended in it, not after it.
    const QStringList calls = fileText(callLog).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(!calls.contains(QStringLiteral("ReleaseVexaInterface()")), qPrintable(calls.join(' ')));
    // The stopped state was written before the relay's process waited for the driver; so were
    // the blocks that never went, marked.
    const QString traffic = fileText(file);
    QVERIFY2(traffic.trimmed().endsWith(QStringLiteral("Состояние: Остановлено")), qPrintable(traffic));
    if (writeHangs) {
        QVERIFY2(traffic.contains(QStringLiteral("<-- (5б) сброшено: 74 68 72 65 65")),
                 qPrintable(traffic));
    }
    // No host is left behind holding the driver.
    const QString store = home.path();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (commandLine.open(QIODevice::ReadOnly))
            QVERIFY2(!commandLine.readAll().contains(store.toUtf8()), qPrintable(pid));
    }
}

QTEST_GUILESS_MAIN(tst_ShutdownRequests)
#include "tst_shutdownrequests.moc"
