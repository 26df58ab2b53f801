// The simulated register driver as the program's tests and the demonstration rely on it.

#include <brevlibrary.h>
#include <exception.h>
#include <pinpad_exchange.h>
#include <pinpad_think.h>
#include <qulmovexa.h>
#include <vexa_testing.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the channel until it has nothing more, keeping the size of every read.
QByteArray readAll(PinPadChannel *channel, QList<int> *sizes = nullptr)
{
    // Bytes are joined in the order they are read. Any result of zero or less ends the loop, so a
    // failed read (-1) and an empty channel look the same here; a test that cares about the
    // difference calls read itself.
    QByteArray all;
    char buffer[1024];
    // The buffer size fixes how a long answer is cut up: 1500 waiting bytes arrive as reads of
    // 1024 and 476. The row data of the echo and record tests count on 1024, so both must change
    // together.
    for (int n; (n = channel->read(buffer, sizeof buffer)) > 0;) {
        all.append(buffer, n);
        if (sizes)
            sizes->append(n);
    }
    return all;
}

// Writes `count` one-byte blocks and keeps the think time drawn for each one's answer.
QList<int> thinkTimes(PinPadChannel *channel, int count)
{
    QList<int> times;
    // The driver keeps only the latest think time, so it has to be asked for after each write and
    // before the next one. The answers themselves stay unread in the channel.
    for (int i = 0; i < count; ++i) {
        channel->write("?", 1);
        times.append(vexa_pinpad_last_think());
    }
    return times;
}

// A null value unsets the variable.
void setEnvironment(const char *name, const QByteArray &value)
{
    // The test is isNull, not isEmpty: an empty but non-null array still sets the variable, to an
    // empty value.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

// Runs vexa_caller with `steps` and waits for it to end, its call log going to `callLog` and
// KOVREL_SIM_CRASH and KOVREL_SIM_HANG set as given (null: unset).
bool runCaller(QProcess &caller, const QStringList &steps, const QString &callLog,
               const QByteArray &crash, const QByteArray &hang)
{
    // The caller inherits the test's own environment, and the variables that matter to the run are
    // then overwritten or removed one by one.
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("KOVREL_SIM_CALL_LOG"), callLog);
    for (const auto &[name, value] : {std::pair(QStringLiteral("KOVREL_SIM_CRASH"), crash),
                                      std::pair(QStringLiteral("KOVREL_SIM_HANG"), hang)}) {
        // Removing first matters when the value is null: otherwise a choice inherited from the
        // test's environment would still reach the caller.
        variables.remove(name);
        if (!value.isNull())
            variables.insert(name, QString::fromUtf8(value));
    }
    // A sanitizer build's own fault handler would end the caller with an exit status instead.
    const QString sanitizer = variables.value(QStringLiteral("ASAN_OPTIONS"));
    // The option is appended with a colon rather than put in place of what is there, so options
    // given from outside stay in force: "a=1" becomes "a=1:handle_segv=0".
    variables.insert(QStringLiteral("ASAN_OPTIONS"),
                     sanitizer + (sanitizer.isEmpty() ? "" : ":") + QStringLiteral("handle_segv=0"));
    caller.setProcessEnvironment(variables);
    // The crashes asked for leave no core file behind.
    caller.setChildProcessModifier([] {
        // This runs in the child process between fork and exec, where only simple system calls are
        // fit to use. The limit survives the exec and so applies to vexa_caller, while the test
        // process keeps its own.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
    });
    caller.start(QStringLiteral(VEXA_CALLER_PATH), steps);
    // False means that the caller did not start or was still running after 60 seconds. A caller
    // that crashed has finished too and gives true, so tests must look at its exit status
    // themselves.
    return caller.waitForFinished(60000);
}

QStringList fileLines(const QString &path)
{
    // A file that cannot be opened gives an empty list, the same as an empty file. Empty pieces
    // are skipped because the text after the last line break would otherwise count as one more
    // line.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Qt Test runs the private slots, feeding each test the rows of the slot with the same name plus
// "_data" where there is one. All tests share one driver interface, and the simulator's state
// belongs to the whole process, so each test starts from a reset and undoes the environment
// variables it sets.
class tst_SimVexa : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once before the tests, init before each test and again before
    // each data row, and cleanupTestCase once at the end.
    void initTestCase();
    void init();
    void cleanupTestCase();

    void defaultSettingsDocument();
    void settingsDocumentRoundTrip();
    void settingsDocumentReplacesModel();
    void malformedSettingsDocument();
    void singleSettingsTakeEffectAtApply();
    void refusedSingleSettings_data();
    void refusedSingleSettings();
    void connectNeedsFittingSettings_data();
    void connectNeedsFittingSettings();
    void unreachableRegister();
    void failingGetPinPadChannel();
    void createNull();

    void echoReturnsEveryBlock_data();
    void echoReturnsEveryBlock();
    void scriptedPinpad();
    void channelNeedsOpenConnectedRegister_data();
    void channelNeedsOpenConnectedRegister();
    void channelThrows();
    void overlappingChannelCalls();
    void externalPinpad();
    void answerMode_data();
    void answerMode();
    void answerModeOpenForgetsPartialFrame();

    void thinkTimeHoldsAnswers_data();
    void thinkTimeHoldsAnswers();
    void thinkTimesFollowSeed();
    void thinkTimeKeepsOrder();
    void thinkTimeFromEnvironment_data();
    void thinkTimeFromEnvironment();
    void channelDelayFromEnvironment();
    void lostLinkCallWaits_data();
    void lostLinkCallWaits();
    void linkFile();
    void callLogFile();
    void pinPadRecord_data();
    void pinPadRecord();
    void hangingCall_data();
    void hangingCall();
    void processEndsWhileCallHangs();
    void crashingCall_data();
    void crashingCall();

private:
    // Result codes come back as they are, without the exception that checkResult would make of an
    // error.
    int callDriver(const QString &call, PinPadChannel *channel);

    // Gives null when the driver hands out no channel, and lets an exception through when an
    // earlier step fails.
    PinPadChannel *connectPinPad();

    // Has to stay alive as long as driver is in use, since the driver's code lives in the library
    // it loaded.
    std::unique_ptr<BREVLibrary<IVexa>> library;
    // Comes from createInterface and goes back through releaseInterface; it is not to be deleted
    // here.
    IVexa *driver = nullptr;
    // Wraps the same driver. Its checkResult turns an error code into an Exception whose message
    // starts with the code in square brackets, and otherwise returns the result.
    QUlmoVexa vexa;
};

void tst_SimVexa::initTestCase()
{
    library = std::make_unique<BREVLibrary<IVexa>>(
        QCoreApplication::applicationDirPath() + QLatin1String("/vexa"), QStringLiteral("Vexa"));
    QVERIFY2(library->loadLibrary(), qPrintable(library->errorString()));
    driver = library->createInterface(14);
    // createInterface can give null, as createNull shows, so the pointer is checked before the
    // wrapper gets it.
    QVERIFY(driver);
    vexa.setDevice(driver);
}

void tst_SimVexa::init()
{
    // Puts settings, reachability, chosen failures and the call log back to their start, and makes
    // the simulator read its environment variables anew. The interface made in initTestCase stays
    // usable across it.
    vexa_reset();
}

void tst_SimVexa::cleanupTestCase()
{
    // The count drops to zero only if the tests gave back each further interface they created, so
    // a leak in one of them shows up here.
    library->releaseInterface(driver);
    QCOMPARE(vexa_interface_alive(), 0);
}

// Start's sequence: pinpad mode, connect, take the channel, close and open it.
PinPadChannel *tst_SimVexa::connectPinPad()
{
    // These two calls go through checkResult, so a refusal leaves this method as an exception and
    // the caller gets no channel at all.
    vexa.checkResult(driver->setPinPadMode(2));
    vexa.checkResult(driver->setDeviceEnabled(1));
    PinPadChannel *channel = nullptr;
    // The result code is not looked at: channel starts as null and stays so when the call fails,
    // and that null is what failingGetPinPadChannel waits for.
    driver->getPinPadChannel(&channel);
    if (channel) {
        channel->close();
        channel->open();
    }
    return channel;
}

void tst_SimVexa::defaultSettingsDocument()
{
    // The text is compared whole, so the alphabetical order of the names, the indentation, the
    // version and the final line break are all part of what is expected.
    QCOMPARE(vexa.getString(&IVexa::getDeviceSettings),
             QStringLiteral("<settings version=\"1\">\n"
                            "    <value name=\"BaudRate\">115200</value>\n"
                            "    <value name=\"Model\">54</value>\n"
                            "    <value name=\"Port\">1</value>\n"
                            "    <value name=\"Protocol\">0</value>\n"
                            "    <value name=\"SearchDir\"></value>\n"
                            "</settings>\n"));
    // A mapping lists the permitted values as value:label pairs parted by semicolons. The refusal
    // tests lean on these lists: Protocol 5 and BaudRate 1234 do not occur in them.
    QCOMPARE(vexa.getSingleSettingMapping(QStringLiteral("Protocol")),
             QStringLiteral("0:Стандартный;1:Расширенный"));
    QCOMPARE(vexa.getSingleSettingMapping(QStringLiteral("BaudRate")),
             QStringLiteral("2400:2400;4800:4800;9600:9600;19200:19200;38400:38400;57600:57600;"
                            "115200:115200"));
}

// What the driver hands out it takes back unchanged, including texts that need escaping.
void tst_SimVexa::settingsDocumentRoundTrip()
{
    // The value holds an ampersand, angle brackets, quotes and Cyrillic letters, so it comes back
    // unchanged only if escaping and text conversion work in both directions.
    vexa.setSingleSetting(QStringLiteral("SearchDir"), QStringLiteral("/tmp/a&b <\"касса\">/"));
    vexa.setSingleSetting(QStringLiteral("Port"), 7);
    vexa.checkResult(driver->applySingleSettings());
    const QString document = vexa.getString(&IVexa::getDeviceSettings);

    // A document without any values brings Port from 7 back to 1. Without this step the comparison
    // below would pass even if the driver ignored the document it is handed, as the old values
    // would still be there.
    vexa.checkResult(driver->setDeviceSettings(
        toDriverText(QStringLiteral("<settings version=\"0\"/>")).c_str()));
    QCOMPARE(vexa.getSingleSetting(QStringLiteral("Port")), QStringLiteral("1"));

    vexa.checkResult(driver->setDeviceSettings(toDriverText(document).c_str()));
    QCOMPARE(vexa.getString(&IVexa::getDeviceSettings), document);
    QCOMPARE(vexa.getSingleSetting(QStringLiteral("SearchDir")),
             QStringLiteral("/tmp/a&b <\"касса\">/"));
}

// A document replaces the whole model: left-out settings return to their defaults, unknown
// names are ignored, and nested "value" elements count like direct ones.
void tst_SimVexa::settingsDocumentReplacesModel()
{
    // vexa_set_setting writes into the model directly, with no apply needed. 9600 differs from the
    // default, so a return to 115200 can be seen.
    vexa_set_setting("BaudRate", "9600");
    vexa.setSingleSetting(QStringLiteral("Protocol"), 1); // pending, dropped by the document
    const QString document = QStringLiteral("<settings version=\"3\">\n"
                                            "    <value name=\"Port\">5</value>\n"
                                            "    <group><value name=\"Model\">53</value></group>\n"
                                            "    <value name=\"Speed\">fast</value>\n"
                                            "</settings>\n");
    vexa.checkResult(driver->setDeviceSettings(toDriverText(document).c_str()));
    // Had the pending Protocol 1 outlived the document, this apply would bring it in. The 0
    // expected below shows that it was dropped.
    vexa.checkResult(driver->applySingleSettings());

    QCOMPARE(vexa_setting("Port"), "5");
    QCOMPARE(vexa_setting("Model"), "53");
    QCOMPARE(vexa_setting("BaudRate"), "115200");
    QCOMPARE(vexa_setting("Protocol"), "0");
    // An unknown name is not kept for later output either: what the driver hands out holds only
    // settings it knows.
    QVERIFY(!vexa.getString(&IVexa::getDeviceSettings).contains(QLatin1String("Speed")));
    // The call log keeps the document on one line.
    QVERIFY(vexaCallLog().contains(QStringLiteral(
        "setDeviceSettings(<settings version=\"3\">\\n    <value name=\"Port\">5</value>\\n"
        "    <group><value name=\"Model\">53</value></group>\\n"
        "    <value name=\"Speed\">fast</value>\\n</settings>\\n)")));
}

void tst_SimVexa::malformedSettingsDocument()
{
    // 4 is neither the default 1 nor the 9 in the broken document, so the check at the end catches
    // both a half-taken document and a model reset to defaults.
    vexa_set_setting("Port", "4");
    try {
        vexa.checkResult(driver->setDeviceSettings(
            toDriverText(QStringLiteral("<settings><value name=\"Port\">9")).c_str()));
        QFAIL("a malformed document was taken");
    } catch (const Exception &e) {
        // Only the start of the message is compared, because the text after the opening bracket
        // gives details of the parse error.
        QVERIFY2(e.message().startsWith(QStringLiteral("[-6] Ошибка в документе настроек (")),
                 qPrintable(e.message()));
    }
    QCOMPARE(vexa_setting("Port"), "4");
}

void tst_SimVexa::singleSettingsTakeEffectAtApply()
{
    // The set value is pending at first: Port still reads 1 after it and becomes 7 only with the
    // apply.
    vexa.setSingleSetting(QStringLiteral("Port"), 7);
    QCOMPARE(vexa.getSingleSetting(QStringLiteral("Port")), QStringLiteral("1"));
    vexa.checkResult(driver->applySingleSettings());
    QCOMPARE(vexa.getSingleSetting(QStringLiteral("Port")), QStringLiteral("7"));
}

void tst_SimVexa::refusedSingleSettings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("code");

    // Code 0 means that the value is taken. The port rows sit on both sides of the limits: 0 and
    // 256 are refused, 255 is accepted. A bad value for a known name gives -5, an unknown name -4.
    QTest::newRow("port 0") << "Port"
                            << "0" << -5;
    QTest::newRow("port 256") << "Port"
                              << "256" << -5;
    QTest::newRow("port -1") << "Port"
                             << "-1" << -5;
    QTest::newRow("port not a number") << "Port"
                                       << "COM3" << -5;
    QTest::newRow("protocol not listed") << "Protocol"
                                         << "5" << -5;
    QTest::newRow("baud rate not listed") << "BaudRate"
                                          << "1234" << -5;
    QTest::newRow("unknown setting") << "Speed"
                                     << "1" << -4;
    QTest::newRow("port 255") << "Port"
                              << "255" << 0;
    QTest::newRow("baud rate listed") << "BaudRate"
                                      << "9600" << 0;
    // A single setting accepts any model number; whether it fits the register is checked only on
    // connecting.
    QTest::newRow("any model") << "Model"
                               << "-1" << 0;
}

void tst_SimVexa::refusedSingleSettings()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(int, code);

    try {
        vexa.setSingleSetting(name, value);
        // Reached only when the driver took the value, so a row that expects a refusal fails here
        // by comparing, say, -5 with 0.
        QCOMPARE(code, 0);
    } catch (const Exception &e) {
        // The closing bracket and space are part of the prefix, so that -5 cannot pass for a
        // longer code such as -50.
        QVERIFY2(e.message().startsWith(QStringLiteral("[%1] ").arg(code)),
                 qPrintable(e.message()));
        QVERIFY2(code != 0, qPrintable(e.message()));
    }
}

void tst_SimVexa::connectNeedsFittingSettings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");

    // An empty name leaves the settings alone, and an empty message stands for a connection that
    // succeeds.
    QTest::newRow("defaults") << QString() << QString() << QString();
    QTest::newRow("port out of range")
        << "Port"
        << "300"
        << "[-3] Настройки не подходят к ККТ (Port: номер порта 300 вне диапазона 1–255)";
    QTest::newRow("baud rate not listed") << "BaudRate"
                                          << "7"
                                          << "[-3] Настройки не подходят к ККТ (BaudRate: значение "
                                             "7 отсутствует в списке допустимых)";
    // 53 is a well-formed value, but the simulated register is a model 54, so the mismatch comes
    // to light only on connecting.
    QTest::newRow("other model")
        << "Model"
        << "53"
        << "[-3] Настройки не подходят к ККТ (Model: подключена ККТ модели 54)";
}

void tst_SimVexa::connectNeedsFittingSettings()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, message);

    // The value goes in past the checks of setSingleSetting, which would refuse port 300. This is
    // how the connect's own check is reached.
    if (!name.isEmpty())
        vexa_set_setting(name.toUtf8().constData(), value.toUtf8().constData());
    try {
        vexa.checkResult(driver->setDeviceEnabled(1));
        // Reached when connecting worked. A null QString equals an empty one, so the rows without
        // a message pass and those with one fail here.
        QCOMPARE(QString(), message);
        // A connection that was only reported but not made would let this query throw, and the
        // message would then not match the empty one expected.
        vexa.checkResult(driver->queryDeviceStatus());
    } catch (const Exception &e) {
        QCOMPARE(e.message(), message);
    }
}

void tst_SimVexa::unreachableRegister()
{
    // A port other than the default shows that the COM number in the error text comes from the
    // setting.
    vexa_set_setting("Port", "3");
    const QString noLink = QStringLiteral("[-1] Нет связи с ККТ (ККТ не отвечает на порту COM3)");

    vexa_set_reachable(0);
    try {
        vexa.checkResult(driver->setDeviceEnabled(1));
        QFAIL("connected to a silent register");
    } catch (const Exception &e) {
        QCOMPARE(e.message(), noLink);
    }
    // Disconnecting succeeds although the register is silent and the connect before it failed, so
    // a program can clean up without first asking what state it is in.
    QCOMPARE(vexa.checkResult(driver->setDeviceEnabled(0)), 0);

    // Falling silent while connected: the status query notices.
    vexa_set_reachable(1);
    vexa.checkResult(driver->setDeviceEnabled(1));
    vexa.checkResult(driver->queryDeviceStatus());
    vexa_set_reachable(0);
    try {
        vexa.checkResult(driver->queryDeviceStatus());
        QFAIL("status of a silent register");
    } catch (const Exception &e) {
        QCOMPARE(e.message(), noLink);
    }
}

void tst_SimVexa::failingGetPinPadChannel()
{
    // The failure is chosen before connecting, because connectPinPad makes the call itself. It
    // stays in force until vexa_clear, after which the same sequence yields a channel.
    vexa_fail("getPinPadChannel", -1, 8, "Пинпад занят", 0, nullptr);
    QCOMPARE(connectPinPad(), nullptr);
    vexa_clear("getPinPadChannel");
    QVERIFY(connectPinPad());
}

void tst_SimVexa::createNull()
{
    // The interface from initTestCase counts throughout, so the numbers run 1, still 1 after the
    // creation that gave null, 2 with the second interface and 1 again after its release.
    vexa_create_null(1);
    QCOMPARE(library->createInterface(14), nullptr);
    QCOMPARE(vexa_interface_alive(), 1);
    vexa_create_null(0);
    IVexa *second = library->createInterface(14);
    QVERIFY(second);
    QCOMPARE(vexa_interface_alive(), 2);
    library->releaseInterface(second);
    QCOMPARE(vexa_interface_alive(), 1);
    // The creation that gave null is logged like the one that worked. The line of the shared
    // interface is missing because init's reset emptied the log.
    QCOMPARE(vexaCallLog(),
             QStringList(
                 {"CreateVexaInterface(14)", "CreateVexaInterface(14)", "ReleaseVexaInterface()"}));
}

void tst_SimVexa::echoReturnsEveryBlock_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("reads");

    // The sizes follow from readAll's 1024-byte buffer: 4000 bytes make three full reads and one
    // of 928, while exactly 1024 make one read with no empty one recorded after it.
    QTest::newRow("one byte") << 1 << QList<int>{1};
    QTest::newRow("1024 bytes") << 1024 << QList<int>{1024};
    QTest::newRow("1500 bytes") << 1500 << QList<int>{1024, 476};
    QTest::newRow("4000 bytes") << 4000 << QList<int>{1024, 1024, 1024, 928};
}

void tst_SimVexa::echoReturnsEveryBlock()
{
    QFETCH(int, size);
    QFETCH(QList<int>, reads);

    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    QByteArray block(size, '\0');
    // Multiplying by 7 and keeping the low byte runs through all 256 byte values before repeating,
    // zero included, so a long block that is cut at a zero byte or mangled in one value is
    // noticed.
    for (int i = 0; i < size; ++i)
        block[i] = char(i * 7);
    QCOMPARE(channel->write(block.constData(), size), size);

    QList<int> sizes;
    QCOMPARE(readAll(channel, &sizes), block);
    QCOMPARE(sizes, reads);
    // What the pinpad took is kept apart from the echo, so it is still there after the answer has
    // been read.
    QCOMPARE(vexaTakeWritten(), block);
}

void tst_SimVexa::scriptedPinpad()
{
    // With echo off, the read below can return only the scripted answer and not the request as
    // well.
    vexa_pinpad_echo(0);
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    // The answer is queued before the request is written. Its length is given in full, without the
    // string's closing zero byte.
    vexa_pinpad_answer("\x02ok\x03", 4);

    QCOMPARE(channel->write("\x02req\x03", 5), 5);
    QCOMPARE(readAll(channel), QByteArray("\x02ok\x03"));
    QCOMPARE(vexaTakeWritten(), QByteArray("\x02req\x03"));
    // Taking the written bytes also empties the store, so nothing is left to count.
    QCOMPARE(vexa_pinpad_written(nullptr, 0), 0);
}

void tst_SimVexa::channelNeedsOpenConnectedRegister_data()
{
    QTest::addColumn<QString>("state");

    QTest::newRow("channel closed") << "close";
    QTest::newRow("register disconnected") << "disconnect";
    QTest::newRow("register silent") << "silent";
}

void tst_SimVexa::channelNeedsOpenConnectedRegister()
{
    QFETCH(QString, state);

    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    // Bytes are left waiting on purpose: a read that returns 0 below does so because of the state
    // and not because there was nothing to read.
    vexa_pinpad_answer("waiting", 7);
    if (state == QLatin1String("close"))
        channel->close();
    else if (state == QLatin1String("disconnect"))
        vexa.checkResult(driver->setDeviceEnabled(0));
    else
        vexa_set_reachable(0);

    // Only a connected register that fell silent makes the read fail.
    char buffer[16];
    QCOMPARE(channel->read(buffer, sizeof buffer), state == QLatin1String("silent") ? -1 : 0);
    // The write fails in all three states, and the bytes of the failed write do not count as taken
    // by the pinpad.
    QCOMPARE(channel->write("lost", 4), -1);
    QCOMPARE(vexaTakeWritten(), QByteArray());
}

void tst_SimVexa::channelThrows()
{
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    vexa_pinpad_answer("ab", 2);
    // Only one read is to throw. The next one returns both bytes, which shows that the throwing
    // read used up nothing of the waiting answer.
    vexa_throw("read", 1);

    char buffer[16];
    QVERIFY_THROWS_EXCEPTION(std::exception, channel->read(buffer, sizeof buffer));
    QCOMPARE(channel->read(buffer, sizeof buffer), 2);
    // The log holds a line for the read that threw as well as for the one that returned.
    QCOMPARE(vexaCallLog().mid(vexaCallLog().size() - 2), QStringList({"read(16)", "read(16)"}));
}

void tst_SimVexa::overlappingChannelCalls()
{
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    // Set after connecting, so that the calls in connectPinPad are not slowed. The first read
    // lasts 300 ms and the second starts about 100 ms into it, well inside.
    vexa_channel_delay(300);

    char first[16];
    std::unique_ptr<QThread> reader(QThread::create([&] { channel->read(first, sizeof first); }));
    reader->start();
    QThread::msleep(100);
    char second[16];
    channel->read(second, sizeof second);
    // The first read must be over before its buffer goes away, and before the single calls below,
    // which are meant to run alone.
    reader->wait();
    QCOMPARE(vexa_channel_overlaps(), 1);

    // One after the other is no overlap.
    channel->write("x", 1);
    channel->read(second, sizeof second);
    QCOMPARE(vexa_channel_overlaps(), 1);
}

// A pinpad played from outside through a pty: written bytes come out there, and what is sent
// there comes back through read, with no echo.
void tst_SimVexa::externalPinpad()
{
    // The test holds the master side and plays the pinpad; the simulator gets the name of the
    // slave side. O_NOCTTY keeps the terminal from becoming the controlling one of the test
    // process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    // The slave side can be opened only after both calls, so they come before its name is handed
    // over.
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    // Unlike the other variables in these tests, this one is followed by no reset: the connect
    // sequence below is enough for it to take effect.
    qputenv("KOVREL_SIM_PINPAD", ptsname(master));
    const auto cleanup = qScopeGuard([master] {
        qunsetenv("KOVREL_SIM_PINPAD");
        vexa_reset();
        ::close(master);
    });

    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    QCOMPARE(channel->write("\x02ping\x03", 6), 6);

    QByteArray received;
    pollfd ready{master, POLLIN, 0};
    // A terminal may hand over the six bytes in pieces, so reading goes on until all are there.
    // Five seconds of silence end the loop, and the comparison then fails instead of the test
    // hanging.
    while (received.size() < 6 && ::poll(&ready, 1, 5000) > 0) {
        char buffer[64];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        QVERIFY(n > 0);
        received.append(buffer, int(n));
    }
    QCOMPARE(received, QByteArray("\x02ping\x03"));

    QCOMPARE(::write(master, "\x02pong\x03", 6), ssize_t(6));
    QByteArray answer;
    // The macro evaluates the expression repeatedly, so each round appends what has newly come in.
    // An echo of the ping would make the text differ for good and run the test into its time-out.
    QTRY_COMPARE((answer += readAll(channel)), QByteArray("\x02pong\x03"));
}

void tst_SimVexa::answerMode_data()
{
    QTest::addColumn<bool>("fromEnvironment");

    QTest::newRow("control surface") << false;
    QTest::newRow("environment") << true;
}

// Each request frame, in whatever pieces it comes, gets its answer frame; a changed byte gets a
// rejection; echo comes back when the mode is off.
void tst_SimVexa::answerMode()
{
    QFETCH(bool, fromEnvironment);

    // Runs on every way out, failed checks included. The variable goes first, so that the reset no
    // longer sees it.
    const auto cleanup = qScopeGuard([] {
        qunsetenv("KOVREL_SIM_PINPAD_MODE");
        vexa_reset();
    });
    if (fromEnvironment) {
        // The environment is read on a reset, so setting the variable alone would change nothing;
        // the control function needs no reset.
        qputenv("KOVREL_SIM_PINPAD_MODE", "answer");
        vexa_reset();
    } else {
        vexa_pinpad_answer_frames(1);
    }
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);

    const std::string request = pinpad::roundRequest(1);
    const QByteArray frame = QByteArray::fromStdString(pinpad::frame(request));
    // Five bytes are not yet a frame, so nothing may come back, neither an answer nor an echo.
    QCOMPARE(channel->write(frame.constData(), 5), 5);
    QCOMPARE(readAll(channel), QByteArray());
    // The rest completes the frame. The expected answer carries the request's sequence number 1,
    // and roundAnswer works on the request without its first two bytes, type and sequence.
    channel->write(frame.constData() + 5, int(frame.size()) - 5);
    QCOMPARE(readAll(channel),
             QByteArray::fromStdString(
                 pinpad::frame(pinpad::payload('r', 1, pinpad::roundAnswer(request.substr(2))))));

    QByteArray changed = QByteArray::fromStdString(pinpad::frame(pinpad::roundRequest(2)));
    // One flipped bit is enough for a rejection. The rejection expected below has sequence 0 and
    // not the 2 of the damaged request.
    changed[20] = char(changed[20] ^ 0x08);
    channel->write(changed.constData(), int(changed.size()));
    QCOMPARE(readAll(channel),
             QByteArray::fromStdString(pinpad::frame(pinpad::payload('N', 0, "C"))));
    // The bytes are kept as they were written, whole or in pieces, valid or damaged: the 5 bytes
    // and the remainder add up to the first frame.
    QCOMPARE(vexaTakeWritten(), frame + changed);

    vexa_pinpad_answer_frames(0);
    channel->write(frame.constData(), int(frame.size()));
    QCOMPARE(readAll(channel), frame);
}

// A relay started again does not leave the pinpad with half a frame from the run before.
void tst_SimVexa::answerModeOpenForgetsPartialFrame()
{
    vexa_pinpad_answer_frames(1);
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    const QByteArray frame = QByteArray::fromStdString(pinpad::frame(pinpad::roundRequest(1)));
    // Ten bytes of a frame are left hanging. If close and open did not drop them, the full frame
    // that follows would be read as their continuation.
    channel->write(frame.constData(), 10);
    channel->close();
    channel->open();
    channel->write(frame.constData(), int(frame.size()));
    pinpad::FrameReader reader;
    const QByteArray answers = readAll(channel);
    reader.add(answers.constData(), std::size_t(answers.size()));
    std::string payload;
    // The first answer must be a normal one to request 1, and the second call must find nothing
    // more, so the abandoned bytes have not caused a rejection of their own.
    QCOMPARE(reader.next(payload), pinpad::FrameReader::Complete);
    QCOMPARE(payload.substr(0, 2), std::string("r\x01"));
    QCOMPARE(reader.next(payload), pinpad::FrameReader::Incomplete);
}

void tst_SimVexa::thinkTimeHoldsAnswers_data()
{
    QTest::addColumn<bool>("answerFrames");

    QTest::newRow("echo") << false;
    QTest::newRow("answer frames") << true;
}

// An answer is not readable before its think time has passed, and is readable whole once the
// longest one has.
void tst_SimVexa::thinkTimeHoldsAnswers()
{
    QFETCH(bool, answerFrames);

    vexa_pinpad_answer_frames(answerFrames);
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    vexa_pinpad_think(200, 300, 1);
    // A second answering pinpad, fed the same requests in the same order, supplies the expected
    // answers, so this test needs no knowledge of their content.
    pinpad::AnsweringPinPad reference;
    const auto request = [&](std::uint8_t sequence) {
        return answerFrames ? QByteArray::fromStdString(pinpad::frame(pinpad::roundRequest(sequence)))
                            : QByteArray("ping") + char('0' + sequence);
    };
    const auto answerTo = [&](const QByteArray &bytes) {
        return answerFrames
            ? QByteArray::fromStdString(reference.take(bytes.constData(), std::size_t(bytes.size())))
            : bytes;
    };

    QElapsedTimer clock;
    // Started before the write, so the measured time can only be longer than the time since the
    // request. A slow machine therefore cannot make the lower limit below fail.
    clock.start();
    const QByteArray first = request(1);
    QCOMPARE(channel->write(first.constData(), int(first.size())), int(first.size()));
    // The time is drawn during the write and can be asked for while the answer is still held back.
    const int think = vexa_pinpad_last_think();
    QVERIFY2(think >= 200 && think <= 300, qPrintable(QString::number(think)));
    QByteArray answer;
    // Polling stops with the first bytes that arrive. The comparison after it then demands the
    // complete answer, so one released in parts would fail.
    QTRY_VERIFY_WITH_TIMEOUT(!(answer += readAll(channel)).isEmpty(), 5000);
    QVERIFY2(clock.elapsed() >= think, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(answer, answerTo(first));

    const QByteArray second = request(2);
    channel->write(second.constData(), int(second.size()));
    clock.start();
    // Waits past the upper limit of 300 ms without reading, so the single readAll that follows has
    // to find the whole answer ready.
    while (clock.elapsed() <= 300)
        QThread::msleep(20);
    QCOMPARE(readAll(channel), answerTo(second));
}

// One seed, one sequence, the same as the shared generator that the pinpad on a port draws
// from; another seed, another one; every value of the range comes up.
void tst_SimVexa::thinkTimesFollowSeed()
{
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    vexa_pinpad_think(20, 150, 7);
    const QList<int> first = thinkTimes(channel, 50);
    // Giving the same seed again starts the sequence over, so the next 50 times repeat the first
    // 50.
    vexa_pinpad_think(20, 150, 7);
    QCOMPARE(thinkTimes(channel, 50), first);

    pinpad::ThinkTime shared(20, 150, 7);
    QList<int> drawn;
    for (int i = 0; i < 50; ++i)
        drawn.append(shared.next());
    QCOMPARE(first, drawn);

    vexa_pinpad_think(20, 150, 8);
    QVERIFY(thinkTimes(channel, 50) != first);

    // The seed is fixed, so whether 100 draws cover 1, 2 and 3 comes out the same on each run. A
    // generator that left out either end of the range would fail here.
    vexa_pinpad_think(1, 3, 7);
    const QList<int> small = thinkTimes(channel, 100);
    QCOMPARE(QSet<int>(small.cbegin(), small.cend()), QSet<int>({1, 2, 3}));
}

// An answer thought about for less time than the one before it still comes after it.
void tst_SimVexa::thinkTimeKeepsOrder()
{
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    // The wide range makes it likely that a later byte gets a shorter time than an earlier one,
    // which is the case this test needs.
    vexa_pinpad_think(0, 200, 3);
    QByteArray sent;
    QList<int> times;
    for (char c = 'a'; c <= 'h'; ++c) {
        channel->write(&c, 1);
        sent += c;
        times.append(vexa_pinpad_last_think());
    }
    // Checks the test's own premise: if the eight times only rose, the answers would come in order
    // anyway. With 120 ms followed by 30 ms, say, the second answer has to wait behind the first.
    QVERIFY2(!std::is_sorted(times.cbegin(), times.cend()), "the seed gives rising times");

    QByteArray answers;
    QTRY_COMPARE_WITH_TIMEOUT((answers += readAll(channel)), sent, 5000);
}

void tst_SimVexa::thinkTimeFromEnvironment_data()
{
    QTest::addColumn<QByteArray>("think");
    QTest::addColumn<QByteArray>("seed");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<uint>("expectedSeed");

    // Range and seed are judged separately: a bad seed leaves the range in force. 4294967296 is
    // one more than 32 bits hold and 3600001 is one millisecond past an hour, so both rows lie
    // just outside their limit. A null array leaves the variable unset.
    const uint defaultSeed = 5489;
    QTest::newRow("range and seed") << QByteArray("20-150") << QByteArray("7") << 20 << 150 << 7u;
    QTest::newRow("range, no seed") << QByteArray("20-150") << QByteArray() << 20 << 150
                                    << defaultSeed;
    QTest::newRow("one time") << QByteArray("40-40") << QByteArray("9") << 40 << 40 << 9u;
    QTest::newRow("seed not a number") << QByteArray("20-150") << QByteArray("seven") << 20
                                       << 150 << defaultSeed;
    QTest::newRow("seed too big") << QByteArray("20-150") << QByteArray("4294967296") << 20
                                  << 150 << defaultSeed;
    QTest::newRow("unset") << QByteArray() << QByteArray("7") << 0 << 0 << 7u;
    QTest::newRow("not a range") << QByteArray("fast") << QByteArray("7") << 0 << 0 << 7u;
    QTest::newRow("one number") << QByteArray("40") << QByteArray("7") << 0 << 0 << 7u;
    QTest::newRow("reversed range") << QByteArray("150-20") << QByteArray("7") << 0 << 0 << 7u;
    QTest::newRow("signed bound") << QByteArray("-20-150") << QByteArray("7") << 0 << 0 << 7u;
    QTest::newRow("open range") << QByteArray("20-") << QByteArray("7") << 0 << 0 << 7u;
    QTest::newRow("past an hour") << QByteArray("0-3600001") << QByteArray("7") << 0 << 0 << 7u;
}

// The variables give what the control function gives; a value that does not read keeps the
// default (no think time, seed 5489).
void tst_SimVexa::thinkTimeFromEnvironment()
{
    QFETCH(QByteArray, think);
    QFETCH(QByteArray, seed);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(uint, expectedSeed);

    const auto cleanup = qScopeGuard([] {
        qunsetenv("KOVREL_SIM_PINPAD_THINK");
        qunsetenv("KOVREL_SIM_PINPAD_SEED");
        vexa_reset();
    });
    setEnvironment("KOVREL_SIM_PINPAD_THINK", think);
    setEnvironment("KOVREL_SIM_PINPAD_SEED", seed);
    // Makes the simulator read the two variables; before this they have no effect.
    vexa_reset();
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    const QList<int> fromEnvironment = thinkTimes(channel, 20);

    // The control function starts the sequence over, so both lists hold the first 20 draws of
    // their generator and can be compared one to one. For the unreadable ranges both are all
    // zeros.
    vexa_pinpad_think(min, max, expectedSeed);
    QCOMPARE(fromEnvironment, thinkTimes(channel, 20));
}

void tst_SimVexa::channelDelayFromEnvironment()
{
    const auto cleanup = qScopeGuard([] {
        qunsetenv("KOVREL_SIM_CHANNEL_DELAY");
        vexa_reset();
    });
    qputenv("KOVREL_SIM_CHANNEL_DELAY", "200");
    vexa_reset();
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);

    QElapsedTimer clock;
    clock.start();
    char buffer[16];
    // An empty read returns 0 and is still held up for the full delay. The calls made while
    // connecting are delayed as well, which is why the clock starts after them.
    QCOMPARE(channel->read(buffer, sizeof buffer), 0);
    QVERIFY2(clock.elapsed() >= 200, qPrintable(QString::number(clock.elapsed())));
}

// Makes the driver call that the call log writes as `call`.
int tst_SimVexa::callDriver(const QString &call, PinPadChannel *channel)
{
    char buffer[16];
    if (call == QLatin1String("setDeviceEnabled(1)"))
        return driver->setDeviceEnabled(1);
    if (call == QLatin1String("setDeviceEnabled(0)"))
        return driver->setDeviceEnabled(0);
    if (call == QLatin1String("queryDeviceStatus()"))
        return driver->queryDeviceStatus();
    if (call == QLatin1String("setPinPadMode(2)"))
        return driver->setPinPadMode(2);
    // channel is this method's own copy, so the pointer that the driver writes does not reach the
    // caller's variable.
    if (call == QLatin1String("getPinPadChannel()"))
        return driver->getPinPadChannel(&channel);
    if (call == QLatin1String("open()"))
        return channel->open();
    if (call == QLatin1String("close()"))
        return channel->close();
    // Byte counts and buffer size must match the texts compared here, since tests look for the
    // same text in the call log.
    if (call == QLatin1String("write(4)"))
        return channel->write("lost", 4);
    if (call == QLatin1String("read(16)"))
        return channel->read(buffer, sizeof buffer);
    // qFatal ends the program, so a mistyped row cannot pass as some result code, and no return is
    // needed after it.
    qFatal("no such call: %s", qPrintable(call));
}

void tst_SimVexa::lostLinkCallWaits_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("fromEnvironment");
    QTest::addColumn<bool>("linkBack");
    QTest::addColumn<int>("result");

    // Disconnecting and closing end the connection on the driver's side whatever happens.
    const QList<std::pair<const char *, int>> lost{
        {"setDeviceEnabled(1)", -1}, {"setDeviceEnabled(0)", 0}, {"queryDeviceStatus()", -1},
        {"setPinPadMode(2)", -1},    {"getPinPadChannel()", -1}, {"open()", -1},
        {"close()", 0},              {"write(4)", -1},           {"read(16)", -1}};
    // Each call that talks to the register gets its own row with a time-out of 300 ms and a link
    // that stays lost.
    for (const auto &[call, result] : lost)
        QTest::addRow("%s, link stays lost", call) << call << 300 << false << false << result;
    QTest::newRow("time-out from the environment")
        << "queryDeviceStatus()" << 300 << true << false << -1;
    // The control call that brings the link back is made while the call waits: a sim that
    // held its lock meanwhile would let it in only after the call had failed.
    const QList<std::pair<const char *, int>> back{
        {"setDeviceEnabled(1)", 0}, {"getPinPadChannel()", 0}, {"write(4)", 4}};
    // The longer time-out of one second leaves room to see the call in the log and bring the link
    // back while it is still waiting.
    for (const auto &[call, result] : back)
        QTest::addRow("%s, link back during the wait", call) << call << 1000 << false << true
                                                             << result;
}

// Over a lost link a call that talks to the register waits for the link time-out, without
// keeping the control functions and other calls out, and then fails, or goes through when
// the link came back meanwhile.
void tst_SimVexa::lostLinkCallWaits()
{
    QFETCH(QString, call);
    QFETCH(int, timeout);
    QFETCH(bool, fromEnvironment);
    QFETCH(bool, linkBack);
    QFETCH(int, result);

    const auto cleanup = qScopeGuard([] {
        qunsetenv("KOVREL_SIM_LINK_TIMEOUT");
        vexa_reset();
    });
    if (fromEnvironment) {
        qputenv("KOVREL_SIM_LINK_TIMEOUT", QByteArray::number(timeout));
        vexa_reset();
    } else {
        vexa_link_timeout(timeout);
    }
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    vexa_set_reachable(0);
    // connectPinPad has already logged some of the same calls, such as setDeviceEnabled(1).
    // Without clearing, the search for the call below could succeed before the thread had made it.
    vexa_clear_call_log();

    // No row expects 1000, so a result that was never stored fails the comparison.
    std::atomic<int> returned{1000};
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QThread> caller(
        QThread::create([&] { returned = callDriver(call, channel); }));
    caller->start();
    if (linkBack) {
        // A line in the log means that the call has begun, so the link comes back during the wait
        // and not before the call.
        QTRY_VERIFY(vexaCallLog().contains(call));
        vexa_set_reachable(1);
    }
    QVERIFY(caller->wait(60000));
    // This holds for the rows with a returning link as well: its return does not cut the wait
    // short, and the call goes through only once the time-out is over.
    QVERIFY2(clock.elapsed() >= timeout, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(returned.load(), result);
}

// While the link file exists the register does not answer.
void tst_SimVexa::linkFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("link-lost"));
    const auto cleanup = qScopeGuard([] {
        qunsetenv("KOVREL_SIM_LINK_FILE");
        vexa_reset();
    });
    // The file does not exist yet, so the register answers and the connection can be made.
    qputenv("KOVREL_SIM_LINK_FILE", QFile::encodeName(path));
    vexa_reset();
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    QCOMPARE(driver->queryDeviceStatus(), 0);

    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Nothing was written to the file: that it exists is enough, whatever it holds.
    file.close();
    char buffer[16];
    // No reset comes between creating the file and these calls, so the simulator notices the file
    // while running.
    QCOMPARE(driver->queryDeviceStatus(), -1);
    QCOMPARE(channel->read(buffer, sizeof buffer), -1);
    QCOMPARE(driver->setDeviceEnabled(1), -1);

    QVERIFY(QFile::remove(path));
    QCOMPARE(driver->queryDeviceStatus(), 0);
    // The write works without connecting or opening again, so neither the outage nor the failed
    // connect ended the connection.
    QCOMPARE(channel->write("back", 4), 4);
}

// Every line of the call log goes to the file at once, owner-only, and a reset appends.
void tst_SimVexa::callLogFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("calls.log"));
    const auto cleanup = qScopeGuard([] {
        qunsetenv("KOVREL_SIM_CALL_LOG");
        vexa_reset();
    });
    qputenv("KOVREL_SIM_CALL_LOG", QFile::encodeName(path));
    vexa_reset();
    struct stat status{};
    // The file is there straight after the reset, before any call was logged.
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    QCOMPARE(status.st_mode & 07777, mode_t(0600));

    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    channel->write("x", 1);
    const QStringList first = vexaCallLog();
    QVERIFY(first.contains(QStringLiteral("write(1)")));
    QCOMPARE(fileLines(path), first);

    vexa_reset();
    // Only the log line of this call matters here, so its result is left unchecked.
    driver->queryDeviceStatus();
    // The reset emptied the log in memory but not the file, which therefore holds the earlier
    // lines followed by the new ones.
    QCOMPARE(fileLines(path), first + vexaCallLog());
}

void tst_SimVexa::pinPadRecord_data()
{
    QTest::addColumn<QByteArray>("scripted");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QStringList>("record");

    // Builds a record line from the direction, the byte count and the bytes in upper-case hex:
    // "out" with "ok" gives "out 2 6F6B".
    const auto line = [](const char *direction, const QByteArray &bytes) {
        return QStringLiteral("%1 %2 %3")
            .arg(QLatin1String(direction))
            .arg(bytes.size())
            .arg(QString::fromLatin1(bytes.toHex().toUpper()));
    };
    // 2500 bytes go in with one write but come out in reads of 1024, 1024 and 452, so the record
    // has one "in" line and three "out" lines.
    QByteArray big(2500, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 13);

    QTest::newRow("echoed block") << QByteArray() << QByteArray("\x02\x0A\xFF") << true
                                  << QStringList{"in 3 020AFF", "out 3 020AFF"};
    QTest::newRow("echo over three reads")
        << QByteArray() << big << true
        << QStringList{line("in", big), line("out", big.left(1024)),
                       line("out", big.mid(1024, 1024)), line("out", big.mid(2048))};
    // The scripted bytes are queued before the write, so its echo lands behind them and one read
    // returns all five bytes.
    QTest::newRow("scripted answer and echo in one read")
        << QByteArray("ok") << QByteArray("req") << true
        << QStringList{line("in", "req"), line("out", "okreq")};
    QTest::newRow("lost link moves nothing")
        << QByteArray() << QByteArray("req") << false << QStringList();
}

// What the pinpad took and what read handed out reach the record file at once, behind what the
// file held before; failed and empty calls leave no line.
void tst_SimVexa::pinPadRecord()
{
    QFETCH(QByteArray, scripted);
    QFETCH(QByteArray, block);
    QFETCH(bool, reachable);
    QFETCH(QStringList, record);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pinpad.record"));
    const auto cleanup = qScopeGuard([] {
        qunsetenv("KOVREL_SIM_PINPAD_RECORD");
        vexa_reset();
    });
    // The file gets a line beforehand, so that truncating it on opening would show.
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier\n");
    earlier.close();
    qputenv("KOVREL_SIM_PINPAD_RECORD", QFile::encodeName(path));
    vexa_reset();

    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    char buffer[1024];
    // An empty read on a working link, which must add no line to the record.
    QCOMPARE(channel->read(buffer, sizeof buffer), 0);
    vexa_pinpad_answer(scripted.constData(), int(scripted.size()));
    vexa_set_reachable(reachable);
    QCOMPARE(channel->write(block.constData(), int(block.size())),
             reachable ? int(block.size()) : -1);
    // Over a lost link the first read fails and ends this at once, so the row without a connection
    // expects no "out" line either.
    readAll(channel);
    QCOMPARE(fileLines(path), QStringList{"earlier"} + record);

    // A reset opens the file again, never truncating it.
    vexa_reset();
    QCOMPARE(fileLines(path), QStringList{"earlier"} + record);
}

void tst_SimVexa::hangingCall_data()
{
    QTest::addColumn<QByteArray>("choice");
    QTest::addColumn<bool>("fromEnvironment");
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("before"); // calls of it that return before the one that hangs

    // before is the number in the choice less one: with "read:3" two reads return and the third
    // hangs. A choice without a number means the first call.
    const struct
    {
        const char *choice;
        const char *call;
        int before;
    } choices[]{{"read", "read(16)", 0},
                {"read:3", "read(16)", 2},
                {"write:1", "write(4)", 0},
                {"queryDeviceStatus:2", "queryDeviceStatus()", 1}};
    for (const auto &[choice, call, before] : choices) {
        QTest::addRow("%s, control", choice) << QByteArray(choice) << false << call << before;
        QTest::addRow("%s, environment", choice) << QByteArray(choice) << true << call << before;
    }
}

// The chosen call never returns, and keeps nobody out meanwhile: the control functions answer
// and another thread's calls go through, the same operation's included. A reset sets it free
// to fail as over a lost link. The driver calls are made in threads of their own, so that one
// hanging where it should not fails the test instead of hanging it.
void tst_SimVexa::hangingCall()
{
    QFETCH(QByteArray, choice);
    QFETCH(bool, fromEnvironment);
    QFETCH(QString, call);
    QFETCH(int, before);

    // Both threads are declared ahead of the guard, so the guard runs before they are destroyed.
    // Its reset frees the hanging call and it then waits for the threads, because destroying a
    // QThread that still runs aborts the program.
    std::unique_ptr<QThread> caller;
    std::unique_ptr<QThread> other;
    const auto cleanup = qScopeGuard([&] {
        qunsetenv("KOVREL_SIM_HANG");
        vexa_reset();
        for (QThread *thread : {caller.get(), other.get()})
            if (thread)
                thread->wait();
    });
    if (fromEnvironment) {
        qputenv("KOVREL_SIM_HANG", choice);
        vexa_reset();
    }
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    if (!fromEnvironment) {
        const QList<QByteArray> parts = choice.split(':');
        // For a choice without a number toInt gives 0, which the control function takes as the
        // next call. The rows name only operations that connectPinPad does not use, so counting
        // from here and counting from the reset come to the same.
        vexa_hang(parts.value(0).constData(), parts.value(1).toInt());
    }
    vexa_clear_call_log();

    std::atomic<int> returned{0};
    std::atomic<int> result{1000};
    caller.reset(QThread::create([&] {
        for (int i = 0; i <= before; ++i) {
            result = callDriver(call, channel);
            ++returned;
        }
    }));
    caller->start();
    // Waits until the last call is logged, the one that is to hang. The calls before it have
    // returned by then, since one thread makes them in turn.
    QTRY_COMPARE(vexaCallLog(), QStringList(before + 1, call));
    // A call that merely took a moment would be over within these 200 ms.
    QVERIFY(!caller->wait(200));
    QCOMPARE(returned.load(), before);

    vexa_clear_call_log();
    // The starting values are no valid results. Plain integers will do, since they are read only
    // after the thread has been waited for.
    int sameOperation = -1000;
    int status = -1000;
    int written = -1000;
    other.reset(QThread::create([&] {
        // The choice holds a single call, so the same operation made from another thread goes
        // through.
        sameOperation = callDriver(call, channel);
        status = driver->queryDeviceStatus();
        written = channel->write("on", 2);
    }));
    other->start();
    QVERIFY(other->wait(10000));
    QVERIFY(sameOperation >= 0);
    QCOMPARE(status, 0);
    QCOMPARE(written, 2);
    // The hanging call was logged before the log was cleared, so only the second thread's three
    // calls are expected, in their order.
    QCOMPARE(vexaCallLog(), QStringList({call, "queryDeviceStatus()", "write(2)"}));
    QVERIFY(caller->isRunning());

    vexa_reset();
    QVERIFY(caller->wait(10000));
    QCOMPARE(returned.load(), before + 1);
    // The freed call returned an error, not the result of a call that worked.
    QCOMPARE(result.load(), -1);
}

// A process ends as usual while one of its threads hangs in a driver call, as it does with a
// real driver's call stuck in the register's link.
void tst_SimVexa::processEndsWhileCallHangs()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString callLog = dir.filePath(QStringLiteral("calls.log"));
    QProcess caller;
    // The hang is chosen by environment, because the simulator runs in another process and the
    // control functions called here would not reach it.
    QVERIFY2(runCaller(caller, {"start", "reader"}, callLog, QByteArray(), "read"),
             qPrintable(caller.errorString()));
    QCOMPARE(caller.exitStatus(), QProcess::NormalExit);
    QCOMPARE(caller.exitCode(), 0);
    // Shows that the read really was hanging, so the normal exit above is not that of a run in
    // which nothing got stuck.
    QCOMPARE(caller.readAllStandardOutput(), QByteArray("reader hangs\n"));
    const QStringList calls = fileLines(callLog);
    QVERIFY(calls.contains(QStringLiteral("read(16)")));
    // The interface was released while the read was still stuck in the channel.
    QCOMPARE(calls.last(), QStringLiteral("ReleaseVexaInterface()"));
}

void tst_SimVexa::crashingCall_data()
{
    QTest::addColumn<QByteArray>("environment"); // KOVREL_SIM_CRASH; null: unset
    QTest::addColumn<QStringList>("steps"); // vexa_caller's
    QTest::addColumn<QString>("crashed"); // the call-log line of the call; empty: none
    QTest::addColumn<int>("reads"); // channel reads in the call log

    // Connects and then reads 250 times. Connecting makes no reads, so a run without a crash logs
    // exactly 250.
    const QStringList run{"start", "250"};
    QTest::newRow("first call") << QByteArray("setPinPadMode") << run << "setPinPadMode(2)" << 0;
    // The read that crashes is logged too, hence 200 lines and not 199.
    QTest::newRow("200th read") << QByteArray("read:200") << run << "read(1024)" << 200;
    // The first setDeviceEnabled connects and the second is the disconnect at the end, by which
    // time all reads are done.
    QTest::newRow("second connect call")
        << QByteArray("setDeviceEnabled:2") << run << "setDeviceEnabled(0)" << 250;
    QTest::newRow("release") << QByteArray("ReleaseVexaInterface") << run
                             << "ReleaseVexaInterface()" << 250;
    QTest::newRow("past the last read") << QByteArray("read:251") << run << QString() << 250;
    // A count that is zero, negative, missing or followed by other characters chooses nothing, and
    // neither does a missing name. This differs from the control function, where 0 means the next
    // call.
    for (const char *unread : {"read:0", "read:-1", "read:", "read:2x", ":3"})
        QTest::addRow("%s ignored", unread) << QByteArray(unread) << run << QString() << 250;
    QTest::newRow("no crash") << QByteArray() << run << QString() << 250;

    // The control function counts from its own call.
    QTest::newRow("control, next read")
        << QByteArray() << QStringList{"start", "100", "crash:read:0", "250"} << "read(1024)"
        << 101;
    // The 100 reads made before the choice do not count, so the third one after it is number 103.
    QTest::newRow("control, third read")
        << QByteArray() << QStringList{"start", "100", "crash:read:3", "250"} << "read(1024)"
        << 103;
    QTest::newRow("control, open")
        << QByteArray() << QStringList{"crash:open:1", "start", "250"} << "open()" << 0;
    // Only ten reads happen before the control call, so the environment's 50th is not reached. The
    // new count starts there, and the crash comes at read 10 + 100 = 110.
    QTest::newRow("control replaces environment")
        << QByteArray("read:50") << QStringList{"start", "10", "crash:read:100", "250"}
        << "read(1024)" << 110;
    // An empty name withdraws the environment's choice, and all 250 reads go through.
    QTest::newRow("control chooses none")
        << QByteArray("read:50") << QStringList{"start", "crash::0", "250"} << QString() << 250;
}

// The chosen call kills its process by SIGSEGV, after its line reached the call-log file.
void tst_SimVexa::crashingCall()
{
    QFETCH(QByteArray, environment);
    QFETCH(QStringList, steps);
    QFETCH(QString, crashed);
    QFETCH(int, reads);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString callLog = dir.filePath(QStringLiteral("calls.log"));
    QProcess caller;
    // A crash counts as finished, so this check fails only when the caller did not start or did
    // not end in time.
    QVERIFY2(runCaller(caller, steps, callLog, environment, QByteArray()),
             qPrintable(caller.errorString()));

    const QStringList calls = fileLines(callLog);
    // value gives an empty string for an empty list, so a missing log fails here and the calls to
    // last below are not reached with nothing in the list.
    QCOMPARE(calls.value(0), QStringLiteral("CreateVexaInterface(14)"));
    const auto isRead = [](const QString &line) { return line.startsWith(QLatin1String("read(")); };
    QCOMPARE(std::count_if(calls.cbegin(), calls.cend(), isRead), reads);
    if (crashed.isEmpty()) {
        QCOMPARE(caller.exitStatus(), QProcess::NormalExit);
        QCOMPARE(caller.exitCode(), 0);
        QCOMPARE(calls.last(), QStringLiteral("ReleaseVexaInterface()"));
    } else {
        // On a crash QProcess gives the signal that ended the process as its exit code.
        QCOMPARE(caller.exitStatus(), QProcess::CrashExit);
        QCOMPARE(caller.exitCode(), SIGSEGV);
        // Nothing may follow the chosen call's line, so the process died in that call and not at
        // some later point.
        QCOMPARE(calls.last(), crashed);
    }
}

// Runs the tests with a QCoreApplication and without a display. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_SimVexa)
#include "tst_simvexa.moc"
