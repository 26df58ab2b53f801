// The simulated driver steered and questioned from another process: this test program never
// loads the driver; vexa_caller does, and makes the calls this program tells it to.

#include "remotevexa.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using Command = std::function<void(RemoteVexa &)>;
Q_DECLARE_METATYPE(Command)

namespace {

constexpr int Patience = 10000; // milliseconds for anything that should come at once

// vexa_caller with its driver steered through a RemoteVexa's folder.
class Caller
{
public:
    ~Caller()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(Patience);
        }
    }

    bool start(const RemoteVexa &vexa, const QStringList &steps)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const auto [name, value] = vexa.environment();
        environment.insert(name, value);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(VEXA_CALLER_PATH), steps);
        return process.waitForStarted(Patience);
    }

    // Sends a step to a serving caller and waits for its answer line.
    std::optional<QByteArray> step(const QByteArray &step)
    {
        process.write(step + '\n');
        return answer(Patience);
    }

    // The next answer line, when one comes in `milliseconds`.
    std::optional<QByteArray> answer(int milliseconds)
    {
        const QDeadlineTimer deadline(milliseconds);
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(int(deadline.remainingTime())))
                return std::nullopt;
        }
        return process.readLine().chopped(1);
    }

    // Ends the input of a serving caller; true when it then ended as it should.
    bool finish()
    {
        process.closeWriteChannel();
        return process.waitForFinished(Patience) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QProcess process;
};

} // namespace

class tst_RemoteVexa : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void commandShowsInNextCall_data();
    void commandShowsInNextCall();
    void questionsWhileIdle();
    void resetWhileCallHangs();
    void commandThenCall();
    void commandsBeforeLoadApplyOnce();
    void oneDriverAtATime();
    void malformedCommand_data();
    void malformedCommand();
    void noDriverNoAnswer();

private:
    std::unique_ptr<QTemporaryDir> folder;
};

void tst_RemoteVexa::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void tst_RemoteVexa::commandShowsInNextCall_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QByteArrayList>("steps"); // vexa_caller's, served
    QTest::addColumn<QByteArrayList>("before"); // their answers before the command
    QTest::addColumn<QByteArrayList>("after"); // and after it

    const QString busy = QStringLiteral("Пинпад \"занят\"\t\\ ждите");
    const QString port = QStringLiteral("Порт \"7\" C:\\x");
    const QByteArray bytes("\x00\x01\"\\\n\r\t\x7f\x80\xff", 10);
    const struct
    {
        const char *name;
        Command command;
        QByteArrayList steps;
        QByteArrayList before;
        QByteArrayList after;
    } rows[]{
        {"fail",
         [=](RemoteVexa &v) { v.fail("setPinPadMode", -5, -7, busy, 0, ""); },
         {"mode:2", "error"},
         {"0", "0 "},
         {"-5", "-7 " + busy.toUtf8()}},
        {"fail, then clear",
         [=](RemoteVexa &v) {
             v.fail("setPinPadMode", -5, -7, busy, 0, "");
             v.clear("setPinPadMode");
         },
         {"mode:2"},
         {"0"},
         {"0"}},
        {"set result",
         [](RemoteVexa &v) { v.setResult("queryDeviceStatus", 7); },
         {"status"},
         {"-1"},
         {"7"}},
        {"throw once",
         [](RemoteVexa &v) { v.throwOn("queryDeviceStatus", 1); },
         {"status", "status"},
         {"-1", "-1"},
         {"threw", "-1"}},
        {"unreachable",
         [](RemoteVexa &v) { v.setReachable(false); },
         {"connect", "error"},
         {"0", "0 "},
         {"-1", "-1 Нет связи с ККТ"}},
        {"set setting",
         [=](RemoteVexa &v) { v.setSetting("Port", port); },
         {"setting:Port"},
         {"1 1"},
         {QByteArray::number(port.size()) + ' ' + port.toUtf8()}},
        {"pinpad answer",
         [=](RemoteVexa &v) { v.pinpadAnswer(bytes); },
         {"start", "read"},
         {"ok", "0 "},
         {"ok", "10 " + bytes.toHex()}},
    };
    for (const auto &row : rows)
        QTest::newRow(row.name) << row.command << row.steps << row.before << row.after;
}

// A command sent while the driver runs in another process shows in the calls it makes next.
void tst_RemoteVexa::commandShowsInNextCall()
{
    QFETCH(Command, command);
    QFETCH(QByteArrayList, steps);
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArrayList, after);

    RemoteVexa vexa(folder->path());
    Caller caller;
    QVERIFY(caller.start(vexa, {"serve"}));
    for (qsizetype i = 0; i < steps.size(); ++i)
        QCOMPARE(caller.step(steps[i]), before[i]);
    command(vexa);
    for (qsizetype i = 0; i < steps.size(); ++i)
        QCOMPARE(caller.step(steps[i]), after[i]);
    QVERIFY(caller.finish());
    QCOMPARE(vexa.errors(), QStringList());
}

// Questions are answered while the other process makes no call at all: the call log, cleared
// before them, is still empty after them.
void tst_RemoteVexa::questionsWhileIdle()
{
    RemoteVexa vexa(folder->path());
    Caller caller;
    QVERIFY(caller.start(vexa, {"start", "2", "serve"}));
    QCOMPARE(caller.step("status"), "0");

    const QStringList opening{"CreateVexaInterface(14)", "setPinPadMode(2)", "setDeviceEnabled(1)",
                              "getPinPadChannel()", "open()"};
    const QStringList calls
        = opening + QStringList{"read(1024)", "read(1024)", "queryDeviceStatus()"};
    QCOMPARE(vexa.callLog(), calls);
    QCOMPARE(vexa.driverCalls(), opening + QStringList{"queryDeviceStatus()"});
    vexa.clearCallLog();
    QCOMPARE(vexa.interfaceAlive(), 1);
    QCOMPARE(vexa.setting("Port"), "1");
    const QString text = QStringLiteral("C:\\Касса \"1\"\r\n\tконец");
    vexa.setSetting("SearchDir", text);
    QCOMPARE(vexa.setting("SearchDir"), text);
    QCOMPARE(vexa.channelOverlaps(), 0);
    QCOMPARE(vexa.pinpadLastThink(), 0);
    QCOMPARE(vexa.takeWritten(), QByteArray());
    QCOMPARE(vexa.callLog(), QStringList());

    QVERIFY(caller.finish());
    QCOMPARE(vexa.errors(), QStringList());
}

// A reset sent while one of the driver's calls hangs sets it free (it fails as over a lost
// link) and brings back the defaults; the hung call keeps no question waiting meanwhile.
void tst_RemoteVexa::resetWhileCallHangs()
{
    RemoteVexa vexa(folder->path());
    Caller caller;
    QVERIFY(caller.start(vexa, {"serve"}));
    vexa.fail("setPinPadMode", -5, -7, "занят", 0, "");
    vexa.setSetting("Port", "9");
    vexa.setReachable(false);
    QCOMPARE(caller.step("mode:2"), "-5");
    QCOMPARE(caller.step("setting:Port"), "1 9");

    vexa.hang("queryDeviceStatus", 1);
    vexa.clearCallLog();
    caller.process.write("status\n");
    QTRY_COMPARE(vexa.callLog(), QStringList{"queryDeviceStatus()"});
    QVERIFY(!caller.answer(200));

    vexa.reset();
    QCOMPARE(caller.answer(Patience), "-1");
    QCOMPARE(caller.step("mode:2"), "0");
    QCOMPARE(caller.step("setting:Port"), "1 1");
    QCOMPARE(caller.step("connect"), "0");
    QVERIFY(caller.finish());
    QCOMPARE(vexa.errors(), QStringList());
}

// Once a command call returned, the next driver call sees it, whether the driver's watcher or
// the call itself took it up.
void tst_RemoteVexa::commandThenCall()
{
    RemoteVexa vexa(folder->path());
    Caller caller;
    QVERIFY(caller.start(vexa, {"serve"}));
    for (int i = 1; i <= 500; ++i) {
        vexa.setResult("queryDeviceStatus", i);
        QCOMPARE(caller.step("status"), QByteArray::number(i));
    }
    QVERIFY(caller.finish());
}

// Commands sent before any driver loaded are applied by the first to load, before its first
// call; a driver loaded later goes on after them.
void tst_RemoteVexa::commandsBeforeLoadApplyOnce()
{
    RemoteVexa vexa(folder->path());
    vexa.createNull(true);
    {
        Caller first;
        QVERIFY(first.start(vexa, {}));
        QVERIFY(first.process.waitForFinished(Patience));
        QCOMPARE(first.process.exitCode(), 2); // CreateVexaInterface gave null
    }
    QVERIFY(vexa.sync());
    Caller second;
    QVERIFY(second.start(vexa, {"serve"}));
    QCOMPARE(second.step("status"), "-1");
    QCOMPARE(vexa.interfaceAlive(), 1);
    QVERIFY(second.finish());
    QCOMPARE(vexa.errors(), QStringList());
}

// One driver follows a folder at a time; another one waits, without taking a command, until
// the first one's process has ended, and then goes on after the commands it applied.
void tst_RemoteVexa::oneDriverAtATime()
{
    RemoteVexa vexa(folder->path());
    Caller first;
    QVERIFY(first.start(vexa, {"serve"}));
    QCOMPARE(first.step("status"), "-1"); // it follows the folder
    Caller second;
    QVERIFY(second.start(vexa, {"serve"}));
    QCOMPARE(second.step("status"), "-1"); // its driver has loaded
    vexa.fail("setPinPadMode", -5, -7, "занят", 0, "");
    QCOMPARE(second.step("mode:2"), "0");
    QCOMPARE(first.step("mode:2"), "-5");
    QVERIFY(first.finish());

    vexa.setResult("queryDeviceStatus", 4);
    QCOMPARE(second.step("status"), "4");
    QCOMPARE(second.step("mode:2"), "0"); // the first one's command is not applied again
    QVERIFY(second.finish());
    QCOMPARE(vexa.errors(), QStringList());
}

void tst_RemoteVexa::malformedCommand_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("problem");

    QTest::newRow("unknown") << QByteArray("frobnicate 1") << "unknown command frobnicate";
    QTest::newRow("empty") << QByteArray("") << "no command name";
    QTest::newRow("quoted name") << QByteArray("\"reset\"") << "no command name";
    QTest::newRow("two lines") << QByteArray("reset\nreset") << "more than one line";
    QTest::newRow("too few") << QByteArray("set_result \"status\"")
                             << "set_result wants 2 argument(s), not 1";
    QTest::newRow("too many") << QByteArray("reset 1") << "reset wants 0 argument(s), not 1";
    QTest::newRow("word for int") << QByteArray("set_result status seven") << "not an int: seven";
    QTest::newRow("text for int") << QByteArray("set_result status \"7\"") << "not an int: 7";
    QTest::newRow("int too big") << QByteArray("set_result status 2147483648")
                                 << "not an int: 2147483648";
    QTest::newRow("sign for unsigned")
        << QByteArray("pinpad_think 1 2 -3") << "not an unsigned int: -3";
    QTest::newRow("open text") << QByteArray("set_setting Port \"9")
                               << "a text without its closing quote";
    QTest::newRow("unknown escape")
        << QByteArray("set_setting Port \"\\q\"") << "an unknown escape \\q";
    QTest::newRow("short hex") << QByteArray("set_setting Port \"\\x4\"")
                               << "\\x without two hexadecimal digits";
    QTest::newRow("text runs on") << QByteArray("set_setting Port \"9\"x")
                                  << "no blank after a text";
    QTest::newRow("quote in word")
        << QByteArray("set_setting Po\"rt 9") << "a quote inside the word Po";
    QTest::newRow("question without argument")
        << QByteArray("setting") << "setting wants 1 argument(s), not 0";
}

// A line the driver cannot read is reported in the folder's "errors" file with its number, and
// changes nothing: the driver goes on with the commands after it. A question it cannot read
// gets no answer, at once.
void tst_RemoteVexa::malformedCommand()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, problem);

    RemoteVexa vexa(folder->path());
    Caller caller;
    QVERIFY(caller.start(vexa, {"serve"}));
    vexa.setSetting("Port", "5");
    const QString report = QStringLiteral("2: ") + problem;
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("RemoteVexa: no answer to %1: %2")
                                        .arg(QString::fromUtf8(line), report)));
    QVERIFY(!vexa.ask(line));
    QCOMPARE(vexa.errors(), QStringList{report});
    vexa.setResult("queryDeviceStatus", 5);
    QCOMPARE(caller.step("status"), "5");
    QCOMPARE(caller.step("setting:Port"), "1 5");
    QVERIFY(caller.finish());
}

// Without a driver a question gets no answer, and says so, in the time given.
void tst_RemoteVexa::noDriverNoAnswer()
{
    RemoteVexa vexa(folder->path());
    vexa.setTimeout(100);
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("RemoteVexa: no answer to interface_alive: "
                                                   "none came in 100 ms (%1)")
                                        .arg(folder->path())));
    QVERIFY(!vexa.interfaceAlive());
    vexa.reset();
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("RemoteVexa: the driver has not applied "
                                                   "command 2 in 100 ms (%1)")
                                        .arg(folder->path())));
    QVERIFY(!vexa.sync());
}

QTEST_GUILESS_MAIN(tst_RemoteVexa)
#include "tst_remotevexa.moc"
