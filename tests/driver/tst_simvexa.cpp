// The simulated register driver as the program's tests and the demonstration rely on it.

#include <brevlibrary.h>
#include <exception.h>
#include <pinpad_exchange.h>
#include <qulmovexa.h>
#include <vexa_testing.h>

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {

// Reads the channel until it has nothing more, keeping the size of every read.
QByteArray readAll(PinPadChannel *channel, QList<int> *sizes = nullptr)
{
    QByteArray all;
    char buffer[1024];
    for (int n; (n = channel->read(buffer, sizeof buffer)) > 0;) {
        all.append(buffer, n);
        if (sizes)
            sizes->append(n);
    }
    return all;
}

} // namespace

class tst_SimVexa : public QObject
{
    Q_OBJECT

private slots:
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

private:
    PinPadChannel *connectPinPad();

    std::unique_ptr<BREVLibrary<IVexa>> library;
    IVexa *driver = nullptr;
    QUlmoVexa vexa;
};

void tst_SimVexa::initTestCase()
{
    library = std::make_unique<BREVLibrary<IVexa>>(
        QCoreApplication::applicationDirPath() + QLatin1String("/vexa"), QStringLiteral("Vexa"));
    QVERIFY2(library->loadLibrary(), qPrintable(library->errorString()));
    driver = library->createInterface(14);
    QVERIFY(driver);
    vexa.setDevice(driver);
}

void tst_SimVexa::init()
{
    vexa_reset();
}

void tst_SimVexa::cleanupTestCase()
{
    library->releaseInterface(driver);
    QCOMPARE(vexa_interface_alive(), 0);
}

// Start's sequence: pinpad mode, connect, take the channel, close and open it.
PinPadChannel *tst_SimVexa::connectPinPad()
{
    vexa.checkResult(driver->setPinPadMode(2));
    vexa.checkResult(driver->setDeviceEnabled(1));
    PinPadChannel *channel = nullptr;
    driver->getPinPadChannel(&channel);
    if (channel) {
        channel->close();
        channel->open();
    }
    return channel;
}

void tst_SimVexa::defaultSettingsDocument()
{
    QCOMPARE(vexa.getString(&IVexa::getDeviceSettings),
             QStringLiteral("<settings version=\"1\">\n"
                            "    <value name=\"BaudRate\">115200</value>\n"
                            "    <value name=\"Model\">54</value>\n"
                            "    <value name=\"Port\">1</value>\n"
                            "    <value name=\"Protocol\">0</value>\n"
                            "    <value name=\"SearchDir\"></value>\n"
                            "</settings>\n"));
    QCOMPARE(vexa.getSingleSettingMapping(QStringLiteral("Protocol")),
             QStringLiteral("0:Стандартный;1:Расширенный"));
    QCOMPARE(vexa.getSingleSettingMapping(QStringLiteral("BaudRate")),
             QStringLiteral("2400:2400;4800:4800;9600:9600;19200:19200;38400:38400;57600:57600;"
                            "115200:115200"));
}

// What the driver hands out it takes back unchanged, including texts that need escaping.
void tst_SimVexa::settingsDocumentRoundTrip()
{
    vexa.setSingleSetting(QStringLiteral("SearchDir"), QStringLiteral("/tmp/a&b <\"касса\">/"));
    vexa.setSingleSetting(QStringLiteral("Port"), 7);
    vexa.checkResult(driver->applySingleSettings());
    const QString document = vexa.getString(&IVexa::getDeviceSettings);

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
    vexa_set_setting("BaudRate", "9600");
    vexa.setSingleSetting(QStringLiteral("Protocol"), 1); // pending, dropped by the document
    const QString document = QStringLiteral("<settings version=\"3\">\n"
                                            "    <value name=\"Port\">5</value>\n"
                                            "    <group><value name=\"Model\">53</value></group>\n"
                                            "    <value name=\"Speed\">fast</value>\n"
                                            "</settings>\n");
    vexa.checkResult(driver->setDeviceSettings(toDriverText(document).c_str()));
    vexa.checkResult(driver->applySingleSettings());

    QCOMPARE(vexa_setting("Port"), "5");
    QCOMPARE(vexa_setting("Model"), "53");
    QCOMPARE(vexa_setting("BaudRate"), "115200");
    QCOMPARE(vexa_setting("Protocol"), "0");
    QVERIFY(!vexa.getString(&IVexa::getDeviceSettings).contains(QLatin1String("Speed")));
    // The call log keeps the document on one line.
    QVERIFY(vexaCallLog().contains(QStringLiteral(
        "setDeviceSettings(<settings version=\"3\">\\n    <value name=\"Port\">5</value>\\n"
        "    <group><value name=\"Model\">53</value></group>\\n"
        "    <value name=\"Speed\">fast</value>\\n</settings>\\n)")));
}

void tst_SimVexa::malformedSettingsDocument()
{
    vexa_set_setting("Port", "4");
    try {
        vexa.checkResult(driver->setDeviceSettings(
            toDriverText(QStringLiteral("<settings><value name=\"Port\">9")).c_str()));
        QFAIL("a malformed document was taken");
    } catch (const Exception &e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("[-6] Ошибка в документе настроек (")),
                 qPrintable(e.message()));
    }
    QCOMPARE(vexa_setting("Port"), "4");
}

void tst_SimVexa::singleSettingsTakeEffectAtApply()
{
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
        QCOMPARE(code, 0);
    } catch (const Exception &e) {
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

    QTest::newRow("defaults") << QString() << QString() << QString();
    QTest::newRow("port out of range")
        << "Port"
        << "300"
        << "[-3] Настройки не подходят к ККТ (Port: номер порта 300 вне диапазона 1–255)";
    QTest::newRow("baud rate not listed") << "BaudRate"
                                          << "7"
                                          << "[-3] Настройки не подходят к ККТ (BaudRate: значение "
                                             "7 отсутствует в списке допустимых)";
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

    if (!name.isEmpty())
        vexa_set_setting(name.toUtf8().constData(), value.toUtf8().constData());
    try {
        vexa.checkResult(driver->setDeviceEnabled(1));
        QCOMPARE(QString(), message);
        vexa.checkResult(driver->queryDeviceStatus());
    } catch (const Exception &e) {
        QCOMPARE(e.message(), message);
    }
}

void tst_SimVexa::unreachableRegister()
{
    vexa_set_setting("Port", "3");
    const QString noLink = QStringLiteral("[-1] Нет связи с ККТ (ККТ не отвечает на порту COM3)");

    vexa_set_reachable(0);
    try {
        vexa.checkResult(driver->setDeviceEnabled(1));
        QFAIL("connected to a silent register");
    } catch (const Exception &e) {
        QCOMPARE(e.message(), noLink);
    }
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
    vexa_fail("getPinPadChannel", -1, 8, "Пинпад занят", 0, nullptr);
    QCOMPARE(connectPinPad(), nullptr);
    vexa_clear("getPinPadChannel");
    QVERIFY(connectPinPad());
}

void tst_SimVexa::createNull()
{
    vexa_create_null(1);
    QCOMPARE(library->createInterface(14), nullptr);
    QCOMPARE(vexa_interface_alive(), 1);
    vexa_create_null(0);
    IVexa *second = library->createInterface(14);
    QVERIFY(second);
    QCOMPARE(vexa_interface_alive(), 2);
    library->releaseInterface(second);
    QCOMPARE(vexa_interface_alive(), 1);
    QCOMPARE(vexaCallLog(),
             QStringList(
                 {"CreateVexaInterface(14)", "CreateVexaInterface(14)", "ReleaseVexaInterface()"}));
}

void tst_SimVexa::echoReturnsEveryBlock_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("reads");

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
    for (int i = 0; i < size; ++i)
        block[i] = char(i * 7);
    QCOMPARE(channel->write(block.constData(), size), size);

    QList<int> sizes;
    QCOMPARE(readAll(channel, &sizes), block);
    QCOMPARE(sizes, reads);
    QCOMPARE(vexaTakeWritten(), block);
}

void tst_SimVexa::scriptedPinpad()
{
    vexa_pinpad_echo(0);
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    vexa_pinpad_answer("\x02ok\x03", 4);

    QCOMPARE(channel->write("\x02req\x03", 5), 5);
    QCOMPARE(readAll(channel), QByteArray("\x02ok\x03"));
    QCOMPARE(vexaTakeWritten(), QByteArray("\x02req\x03"));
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
    QCOMPARE(channel->write("lost", 4), -1);
    QCOMPARE(vexaTakeWritten(), QByteArray());
}

void tst_SimVexa::channelThrows()
{
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    vexa_pinpad_answer("ab", 2);
    vexa_throw("read", 1);

    char buffer[16];
    QVERIFY_THROWS_EXCEPTION(std::exception, channel->read(buffer, sizeof buffer));
    QCOMPARE(channel->read(buffer, sizeof buffer), 2);
    QCOMPARE(vexaCallLog().mid(vexaCallLog().size() - 2), QStringList({"read(16)", "read(16)"}));
}

void tst_SimVexa::overlappingChannelCalls()
{
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);
    vexa_channel_delay(300);

    char first[16];
    std::unique_ptr<QThread> reader(QThread::create([&] { channel->read(first, sizeof first); }));
    reader->start();
    QThread::msleep(100);
    char second[16];
    channel->read(second, sizeof second);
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
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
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
    while (received.size() < 6 && ::poll(&ready, 1, 5000) > 0) {
        char buffer[64];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        QVERIFY(n > 0);
        received.append(buffer, int(n));
    }
    QCOMPARE(received, QByteArray("\x02ping\x03"));

    QCOMPARE(::write(master, "\x02pong\x03", 6), ssize_t(6));
    QByteArray answer;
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

    const auto cleanup = qScopeGuard([] {
        qunsetenv("KOVREL_SIM_PINPAD_MODE");
        vexa_reset();
    });
    if (fromEnvironment) {
        qputenv("KOVREL_SIM_PINPAD_MODE", "answer");
        vexa_reset();
    } else {
        vexa_pinpad_answer_frames(1);
    }
    PinPadChannel *channel = connectPinPad();
    QVERIFY(channel);

    const std::string request = pinpad::roundRequest(1);
    const QByteArray frame = QByteArray::fromStdString(pinpad::frame(request));
    QCOMPARE(channel->write(frame.constData(), 5), 5);
    QCOMPARE(readAll(channel), QByteArray());
    channel->write(frame.constData() + 5, int(frame.size()) - 5);
    QCOMPARE(readAll(channel),
             QByteArray::fromStdString(
                 pinpad::frame(pinpad::payload('r', 1, pinpad::roundAnswer(request.substr(2))))));

    QByteArray changed = QByteArray::fromStdString(pinpad::frame(pinpad::roundRequest(2)));
    changed[20] = char(changed[20] ^ 0x08);
    channel->write(changed.constData(), int(changed.size()));
    QCOMPARE(readAll(channel),
             QByteArray::fromStdString(pinpad::frame(pinpad::payload('N', 0, "C"))));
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
    channel->write(frame.constData(), 10);
    channel->close();
    channel->open();
    channel->write(frame.constData(), int(frame.size()));
    pinpad::FrameReader reader;
    const QByteArray answers = readAll(channel);
    reader.add(answers.constData(), std::size_t(answers.size()));
    std::string payload;
    QCOMPARE(reader.next(payload), pinpad::FrameReader::Complete);
    QCOMPARE(payload.substr(0, 2), std::string("r\x01"));
    QCOMPARE(reader.next(payload), pinpad::FrameReader::Incomplete);
}

QTEST_GUILESS_MAIN(tst_SimVexa)
#include "tst_simvexa.moc"
