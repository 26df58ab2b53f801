// The main window with the simulated register driver beside it and a real virtual pair:
// driver bring-up, Start/Stop, the relay end to end, and the settings store.

#include "applicationnames.h"
#include "filesizelimit.h"
#include "mainwindow.h"
#include "vexa_testing.h"
#include "virtualpair.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QSettings>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

QByteArray pattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 256) & 0xFF);
    return data;
}

} // namespace

class tst_RelayWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUpCalls_data();
    void startUpCalls();
    void startUpFailureOpensWindow_data();
    void startUpFailureOpensWindow();

    void startAndStop();
    void relaysBothWays();
    void fixedPollFromStore();
    void portFailsToOpen_data();
    void portFailsToOpen();
    void failingDriverCallStops_data();
    void failingDriverCallStops();
    void missingChannelStops();
    void noDriverObjectHolds();
    void successfulStartClearsError();
    void restartWaitsForPreviousRun();
    void newPortSeenByNextStart();
    void portComesBack();
    void stopWhileWaitingForPort();
    void startWaitsForPort();
    void unattendedStartWaitsForRegister();
    void linkComesBack();
    void failingChannelOpenStops();
    void closingWindowReleasesDriver();
    void settingsDialogClearsErrorLine_data();
    void settingsDialogClearsErrorLine();
    void settingsDialogWithoutDriverObject();
    void settingsNotStoredOnFullDisk();

private:
    MainWindow *makeWindow();
    QPushButton *startStop() const
    {
        return window->findChild<QPushButton *>(QStringLiteral("pbtnStartStop"));
    }
    QPushButton *settingsButton() const
    {
        return window->findChild<QPushButton *>(QStringLiteral("pbtnVexaSettings"));
    }
    QString errorText() const
    {
        return window->findChild<QLabel *>(QStringLiteral("errorLabel"))->text();
    }
    QString stateText() const
    {
        return window->findChild<QLabel *>(QStringLiteral("relayStateLabel"))->text();
    }
    QString bytesText() const
    {
        return window->findChild<QLabel *>(QStringLiteral("relayBytesLabel"))->text();
    }
    QString logText() const
    {
        return window->findChild<QPlainTextEdit *>(QStringLiteral("logText"))->toPlainText();
    }
    void verifyStopped() const;
    void verifyRunning() const;
    bool openPaymentEnd(QSerialPort &paymentEnd) const;

    std::unique_ptr<VirtualPair> pair;
    std::unique_ptr<MainWindow> window;
};

void tst_RelayWindow::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    setApplicationNames();
    // A store of this test's own, apart from other test programs running at the same time.
    QCoreApplication::setApplicationName(QStringLiteral("tst_relaywindow"));
}

void tst_RelayWindow::init()
{
    QSettings().clear();
    vexa_reset();
    pair = std::make_unique<VirtualPair>();
    QVERIFY2(pair->isReady(), qPrintable(pair->errorString()));
    pair->useAsPortFolder();
}

void tst_RelayWindow::cleanup()
{
    window.reset();
    pair.reset();
    QSettings().clear();
}

MainWindow *tst_RelayWindow::makeWindow()
{
    window = std::make_unique<MainWindow>();
    return window.get();
}

void tst_RelayWindow::verifyStopped() const
{
    QCOMPARE(startStop()->text(), QStringLiteral("Старт"));
    QVERIFY(settingsButton()->isEnabled());
    QCOMPARE(stateText(), QStringLiteral("Остановлено"));
}

void tst_RelayWindow::verifyRunning() const
{
    QCOMPARE(startStop()->text(), QStringLiteral("Стоп"));
    QVERIFY(!settingsButton()->isEnabled());
}

bool tst_RelayWindow::openPaymentEnd(QSerialPort &paymentEnd) const
{
    paymentEnd.setPortName(pair->path(QStringLiteral("COM8")));
    paymentEnd.setBaudRate(115200);
    return paymentEnd.open(QIODevice::ReadWrite);
}

void tst_RelayWindow::startUpCalls_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QStringList>("expected");

    const QString searchDir
        = QStringLiteral("setDeviceSingleSetting(SearchDir,%1)").arg(programFolder());
    QTest::newRow("nothing saved")
        << QString()
        << QStringList{QStringLiteral("CreateVexaInterface(14)"), searchDir,
                       QStringLiteral("applySingleSettings()")};
    QTest::newRow("empty document saved")
        << QStringLiteral("")
        << QStringList{QStringLiteral("CreateVexaInterface(14)"), searchDir,
                       QStringLiteral("applySingleSettings()")};
    const QString document = QStringLiteral(
        "<settings version=\"3\">\n    <value name=\"Port\">4</value>\n</settings>\n");
    QTest::newRow("document saved")
        << document
        << QStringList{QStringLiteral("CreateVexaInterface(14)"),
                       QStringLiteral("setDeviceSettings(<settings version=\"3\">\\n    <value "
                                      "name=\"Port\">4</value>\\n</settings>\\n)"),
                       searchDir, QStringLiteral("applySingleSettings()")};
}

void tst_RelayWindow::startUpCalls()
{
    QFETCH(QString, saved);
    QFETCH(QStringList, expected);

    if (!saved.isNull())
        QSettings().setValue(QStringLiteral("BREV9/Settings"), saved);
    vexa_clear_call_log();
    makeWindow();

    // Nothing talks to the register at start-up.
    QCOMPARE(vexaDriverCalls(), expected);
    QCOMPARE(errorText(), QString());
    if (!saved.isEmpty())
        QCOMPARE(QString::fromUtf8(vexa_setting("Port")), QStringLiteral("4"));
    QVERIFY(programFolder().endsWith(QDir::separator()));
    QCOMPARE(QString::fromUtf8(vexa_setting("SearchDir")), programFolder());
    verifyStopped();
}

void tst_RelayWindow::startUpFailureOpensWindow_data()
{
    QTest::addColumn<bool>("noDriverObject");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no driver object")
        << true << QString() << QStringLiteral("Несуществующее устройство");
    QTest::newRow("saved document refused") << false << QStringLiteral("setDeviceSettings")
                                            << QStringLiteral("[-12] Неверный формат настроек");
    QTest::newRow("apply refused") << false << QStringLiteral("applySingleSettings")
                                   << QStringLiteral("[-12] Неверный формат настроек");
}

void tst_RelayWindow::startUpFailureOpensWindow()
{
    QFETCH(bool, noDriverObject);
    QFETCH(QString, failing);
    QFETCH(QString, expected);

    QSettings().setValue(QStringLiteral("BREV9/Settings"),
                         QStringLiteral("<settings version=\"1\"/>\n"));
    vexa_create_null(noDriverObject ? 1 : 0);
    if (!failing.isEmpty())
        vexa_fail(failing.toUtf8().constData(), -1, -12, "Неверный формат настроек", 0, "");

    makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(errorText(), expected);
    verifyStopped();
    // A refused step keeps none of the others from being made.
    if (!noDriverObject) {
        const QStringList calls = vexaDriverCalls();
        QVERIFY(calls.contains(
            QStringLiteral("setDeviceSingleSetting(SearchDir,%1)").arg(programFolder())));
        QVERIFY(calls.contains(QStringLiteral("applySingleSettings()")));
    }
    vexa_create_null(0);
}

void tst_RelayWindow::startAndStop()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    makeWindow();
    vexa_clear_call_log();

    startStop()->click();
    verifyRunning();
    QCOMPARE(errorText(), QString());
    QCOMPARE(vexaDriverCalls(),
             (QStringList{QStringLiteral("setPinPadMode(2)"), QStringLiteral("setDeviceEnabled(1)"),
                          QStringLiteral("getPinPadChannel()"), QStringLiteral("close()"),
                          QStringLiteral("open()")}));
    // The worker polls the channel.
    QTRY_VERIFY(vexaCallLog().contains(QStringLiteral("read(1024)")));

    vexa_clear_call_log();
    startStop()->click();
    verifyStopped();
    QCOMPARE(vexaDriverCalls(),
             (QStringList{QStringLiteral("close()"), QStringLiteral("setDeviceEnabled(0)")}));
    // The window only reads the store.
    QCOMPARE(QSettings().allKeys(), QStringList{QStringLiteral("Port")});
    // The virtual port is free again.
    QSerialPort again;
    again.setPortName(pair->path(QStringLiteral("COM7")));
    QVERIFY(again.open(QIODevice::ReadWrite));
}

void tst_RelayWindow::relaysBothWays()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    makeWindow();
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));

    // Bytes written before Start are not the relay's business.
    startStop()->click();
    verifyRunning();

    // Payment application to pinpad, and the echo back.
    const QByteArray request = QByteArray::fromHex("0200054142434445031A") + QByteArray(1, '\0');
    vexa_pinpad_echo(0);
    QVERIFY(paymentEnd.write(request) == request.size());
    QByteArray delivered;
    QTRY_VERIFY((delivered += vexaTakeWritten(), delivered.size() >= request.size()));
    QCOMPARE(delivered, request);
    QVERIFY(logText().contains(QStringLiteral("<-- 02 00 05 41 42 43 44 45 03 1A ... (11б)")));

    // Pinpad to payment application: a block larger than one channel read arrives whole and in
    // order.
    const QByteArray answer = pattern(2500);
    vexa_pinpad_answer(answer.constData(), int(answer.size()));
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += paymentEnd.readAll(), received.size() >= answer.size()),
                             5000);
    QCOMPARE(received, answer);
    QVERIFY(logText().contains(QStringLiteral("(1024б)")));
    QVERIFY(logText().contains(QStringLiteral("(452б)")));

    // With the echoing pinpad the payment application sees its own bytes come back.
    vexa_pinpad_echo(1);
    const QByteArray ping("ping");
    paymentEnd.write(ping);
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += paymentEnd.readAll(), echoed.size() >= ping.size()), 5000);
    QCOMPARE(echoed, ping);
    QVERIFY(logText().contains(QStringLiteral("--> 70 69 6E 67  (4б)")));
    QCOMPARE(vexa_channel_overlaps(), 0);
}

// The store's fixed beat is read at Start: with it the echo waits for the next 50 ms read,
// without it the answer is read as soon as the request is through.
void tst_RelayWindow::fixedPollFromStore()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    makeWindow();
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    QMap<bool, qint64> roundTrip;
    for (const bool fixed : {true, false}) {
        QSettings().setValue(QStringLiteral("Relay/FixedPoll"), fixed);
        startStop()->click();
        verifyRunning();
        QList<qint64> times;
        for (int i = 0; i < 7; ++i) {
            QElapsedTimer timer;
            timer.start();
            paymentEnd.write("ping");
            QByteArray echoed;
            while (echoed.size() < 4 && timer.elapsed() < 5000) {
                paymentEnd.waitForReadyRead(1);
                QCoreApplication::processEvents();
                echoed += paymentEnd.readAll();
            }
            QCOMPARE(echoed, QByteArray("ping"));
            times << timer.nsecsElapsed();
        }
        startStop()->click();
        std::sort(times.begin(), times.end());
        roundTrip[fixed] = times.at(times.size() / 2);
    }
    QVERIFY2(roundTrip[false] * 5 < roundTrip[true],
             qPrintable(QStringLiteral("%1 ns when due, %2 ns on the fixed beat")
                            .arg(roundTrip[false])
                            .arg(roundTrip[true])));
}

void tst_RelayWindow::portFailsToOpen_data()
{
    QTest::addColumn<QVariant>("savedPort");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nothing saved: port COM")
        << QVariant() << QStringLiteral("Устройство не найдено");
    QTest::newRow("no such port") << QVariant(9) << QStringLiteral("Устройство не найдено");
    QTest::newRow("not a number") << QVariant(QStringLiteral("x"))
                                  << QStringLiteral("Устройство не найдено");
}

void tst_RelayWindow::portFailsToOpen()
{
    QFETCH(QVariant, savedPort);
    QFETCH(QString, expected);

    if (savedPort.isValid())
        QSettings().setValue(QStringLiteral("Port"), savedPort);
    makeWindow();
    vexa_clear_call_log();

    startStop()->click();
    QCOMPARE(errorText(), expected);
    verifyStopped();
    // The register is not touched.
    QCOMPARE(vexaDriverCalls(), QStringList());
}

void tst_RelayWindow::failingDriverCallStops_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("expected");

    QTest::newRow("setPinPadMode")
        << QStringLiteral("setPinPadMode") << QStringLiteral("[-3] Режим не поддерживается");
    QTest::newRow("setDeviceEnabled")
        << QStringLiteral("setDeviceEnabled")
        << QStringLiteral("[-3] Режим не поддерживается (порт COM1 занят)");
}

void tst_RelayWindow::failingDriverCallStops()
{
    QFETCH(QString, failing);
    QFETCH(QString, expected);

    QSettings().setValue(QStringLiteral("Port"), 7);
    makeWindow();
    // setDeviceEnabled fails both ways, so the Stop that follows leaves its own text.
    vexa_fail(failing.toUtf8().constData(), -1, -3, "Режим не поддерживается",
              failing == QLatin1String("setDeviceEnabled") ? 5 : 0, "порт COM1 занят");

    startStop()->click();
    verifyStopped();
    QCOMPARE(errorText(), expected);
    // The virtual port was closed again.
    QSerialPort again;
    again.setPortName(pair->path(QStringLiteral("COM7")));
    QVERIFY(again.open(QIODevice::ReadWrite));
    QVERIFY(vexaCallLog().contains(QStringLiteral("setDeviceEnabled(0)")));
}

void tst_RelayWindow::missingChannelStops()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    makeWindow();
    vexa_fail("getPinPadChannel", -1, 0, "", 0, "");
    vexa_clear_call_log();

    startStop()->click();
    verifyStopped();
    QCOMPARE(errorText(), QStringLiteral("Драйвер не предоставил канал пин-пада"));
    QCOMPARE(
        vexaDriverCalls(),
        (QStringList{QStringLiteral("setPinPadMode(2)"), QStringLiteral("setDeviceEnabled(1)"),
                     QStringLiteral("getPinPadChannel()"), QStringLiteral("setDeviceEnabled(0)")}));
}

void tst_RelayWindow::noDriverObjectHolds()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    vexa_create_null(1);
    makeWindow();
    vexa_create_null(0);
    window->findChild<QLabel *>(QStringLiteral("errorLabel"))->clear();

    startStop()->click();
    // Held: the virtual port is open and the buttons look running, but no worker polls.
    verifyRunning();
    QCOMPARE(errorText(), QStringLiteral("Несуществующее устройство"));
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    paymentEnd.write("\x05", 1);
    QTRY_VERIFY(logText().contains(QStringLiteral("<-- 05  (1б)")));

    window->findChild<QLabel *>(QStringLiteral("errorLabel"))->clear();
    startStop()->click();
    verifyStopped();
    QCOMPARE(errorText(), QStringLiteral("Несуществующее устройство"));
}

void tst_RelayWindow::successfulStartClearsError()
{
    makeWindow();
    startStop()->click(); // no port saved: fails
    QCOMPARE(errorText(), QStringLiteral("Устройство не найдено"));

    QSettings().setValue(QStringLiteral("Port"), 7);
    startStop()->click();
    verifyRunning();
    QCOMPARE(errorText(), QString());

    // A successful Stop leaves the error line alone.
    window->findChild<QLabel *>(QStringLiteral("errorLabel"))->setText(QStringLiteral("earlier"));
    startStop()->click();
    verifyStopped();
    QCOMPARE(errorText(), QStringLiteral("earlier"));
}

void tst_RelayWindow::restartWaitsForPreviousRun()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    makeWindow();
    // Slow channel calls make a run that is still in its last pass overlap a new one.
    vexa_channel_delay(40);

    for (int round = 0; round < 5; ++round) {
        startStop()->click();
        verifyRunning();
        QTest::qWait(30 + round * 7);
        startStop()->click();
        verifyStopped();
    }
    vexa_clear_call_log();
    startStop()->click();
    verifyRunning();
    QTRY_VERIFY(vexaCallLog().contains(QStringLiteral("read(1024)")));
    QCOMPARE(vexa_channel_overlaps(), 0);

    // The run that follows still relays.
    vexa_channel_delay(0);
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    paymentEnd.write("abc");
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += paymentEnd.readAll(), echoed.size() >= 3), 5000);
    QCOMPARE(echoed, QByteArray("abc"));
}

void tst_RelayWindow::newPortSeenByNextStart()
{
    VirtualPair second(QStringLiteral("COM3"), QStringLiteral("COM4"));
    QVERIFY(second.isReady());
    QSettings().setValue(QStringLiteral("Port"), 7);
    makeWindow();

    startStop()->click();
    verifyRunning();
    startStop()->click();

    // Another settings object of the same program (the settings dialog's) chooses port 3.
    second.useAsPortFolder();
    QSettings().setValue(QStringLiteral("Port"), 3);
    startStop()->click();
    verifyRunning();
    QCOMPARE(errorText(), QString());
    QSerialPort busy;
    busy.setPortName(second.path(QStringLiteral("COM3")));
    QVERIFY(!busy.open(QIODevice::ReadWrite));
    startStop()->click();
    pair->useAsPortFolder();
}

// Sends a block from the payment end and waits for the echoing pinpad's answer.
static bool echoes(QSerialPort &paymentEnd, const QByteArray &block)
{
    paymentEnd.write(block);
    QByteArray echoed;
    QDeadlineTimer deadline(10000);
    while (echoed.size() < block.size() && !deadline.hasExpired()) {
        QTest::qWait(10);
        echoed += paymentEnd.readAll();
    }
    return echoed == block;
}

void tst_RelayWindow::portComesBack()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    makeWindow();
    startStop()->click();
    QCOMPARE(stateText(), QStringLiteral("Работает"));

    vexa_clear_call_log();
    pair->stop();
    QTRY_COMPARE(stateText(), QStringLiteral("Ожидание порта COM7"));
    verifyRunning();
    QVERIFY2(errorText() == QStringLiteral("Ошибка чтения")
                 || errorText() == QStringLiteral("Связь потеряна"),
             qPrintable(errorText()));

    // The event loop is not flooded: the window still answers.
    QElapsedTimer spin;
    int passes = 0;
    spin.start();
    while (spin.elapsed() < 200) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ++passes;
    }
    QVERIFY(passes > 0);

    QVERIFY2(pair->start(), qPrintable(pair->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Работает"), 10000);
    QCOMPARE(errorText(), QString());
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    QVERIFY(echoes(paymentEnd, "back"));
    // The register was neither disconnected nor its channel closed; the worker read on.
    QCOMPARE(vexaDriverCalls(), (QStringList{QStringLiteral("write(4)")}));
    QVERIFY(bytesText().contains(QStringLiteral("4 б")));
}

void tst_RelayWindow::stopWhileWaitingForPort()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    makeWindow();
    startStop()->click();
    pair->stop();
    QTRY_COMPARE(stateText(), QStringLiteral("Ожидание порта COM7"));

    startStop()->click();
    verifyStopped();
    QVERIFY2(pair->start(), qPrintable(pair->errorString()));
    // Past the next retry, the port is still free for others.
    QTest::qWait(1500);
    QSerialPort again;
    again.setPortName(pair->path(QStringLiteral("COM7")));
    QVERIFY(again.open(QIODevice::ReadWrite));
    verifyStopped();
}

// At boot the pair may come after the program: started unattended, the relay waits for it.
void tst_RelayWindow::startWaitsForPort()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    pair->stop();
    makeWindow();

    window->startRelayUnattended();
    verifyRunning();
    QCOMPARE(stateText(), QStringLiteral("Ожидание порта COM7"));
    QCOMPARE(errorText(), QStringLiteral("Устройство не найдено"));

    QVERIFY2(pair->start(), qPrintable(pair->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Работает"), 10000);
    QCOMPARE(errorText(), QString());
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    QVERIFY(echoes(paymentEnd, "boot"));
}

void tst_RelayWindow::unattendedStartWaitsForRegister()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    vexa_set_reachable(0);
    makeWindow();

    window->startRelayUnattended();
    verifyRunning();
    QCOMPARE(stateText(), QStringLiteral("Нет связи с ККТ"));
    QVERIFY(errorText().startsWith(QStringLiteral("[-1] Нет связи с ККТ")));

    vexa_set_reachable(1);
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Работает"), 10000);
    QCOMPARE(errorText(), QString());
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    QVERIFY(echoes(paymentEnd, "boot"));
}

void tst_RelayWindow::linkComesBack()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    makeWindow();
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    startStop()->click();
    QVERIFY(echoes(paymentEnd, "before"));

    vexa_set_reachable(0);
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Нет связи с ККТ"), 10000);
    verifyRunning();
    // An attempt fails with the driver's text; meanwhile blocks from the payment end are dropped.
    QTRY_VERIFY_WITH_TIMEOUT(errorText().startsWith(QStringLiteral("[-1] Нет связи с ККТ")), 10000);
    paymentEnd.write("lost");
    QTest::qWait(100);

    vexa_clear_call_log();
    vexa_set_reachable(1);
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Работает"), 20000);
    QCOMPARE(errorText(), QString());
    // The attempt did what Start does after opening the port, in its order.
    QCOMPARE(vexaDriverCalls(),
             (QStringList{QStringLiteral("setPinPadMode(2)"), QStringLiteral("setDeviceEnabled(1)"),
                          QStringLiteral("getPinPadChannel()"), QStringLiteral("close()"),
                          QStringLiteral("open()")}));
    vexaTakeWritten();
    QVERIFY(echoes(paymentEnd, "after"));
    QCOMPARE(vexaTakeWritten(), QByteArray("after"));
}

void tst_RelayWindow::failingChannelOpenStops()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    makeWindow();
    vexa_throw("open", 1);

    startStop()->click();
    verifyStopped();
    QCOMPARE(errorText(), QStringLiteral("Не удалось открыть канал пин-пада"));
    QSerialPort again;
    again.setPortName(pair->path(QStringLiteral("COM7")));
    QVERIFY(again.open(QIODevice::ReadWrite));
}

void tst_RelayWindow::closingWindowReleasesDriver()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    makeWindow();
    QCOMPARE(vexa_interface_alive(), 1);
    startStop()->click();
    verifyRunning();
    QTRY_VERIFY(vexaCallLog().contains(QStringLiteral("read(1024)")));

    vexa_channel_delay(30);
    vexa_clear_call_log();
    window.reset();

    QCOMPARE(vexa_interface_alive(), 0);
    const QStringList calls = vexaDriverCalls();
    QVERIFY2(!calls.contains(QStringLiteral("setDeviceEnabled(0)")),
             qPrintable(calls.join(QLatin1Char(' '))));
    QCOMPARE(calls.first(), QStringLiteral("close()"));
    QCOMPARE(calls.last(), QStringLiteral("ReleaseVexaInterface()"));
    // No channel call after the driver object went away.
    QCOMPARE(vexaCallLog().last(), QStringLiteral("ReleaseVexaInterface()"));
    QCOMPARE(vexa_channel_overlaps(), 0);
}

void tst_RelayWindow::settingsDialogClearsErrorLine_data()
{
    QTest::addColumn<QString>("button");

    QTest::newRow("OK") << QStringLiteral("pbtnOK");
    QTest::newRow("Cancel") << QStringLiteral("pbtnCancel");
    QTest::newRow("Escape") << QString();
}

void tst_RelayWindow::settingsDialogClearsErrorLine()
{
    QFETCH(QString, button);

    makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    startStop()->click(); // no port saved: the error line shows why
    QCOMPARE(errorText(), QStringLiteral("Устройство не найдено"));

    QString title;
    QTimer::singleShot(0, this, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        title = dialog->windowTitle();
        if (button.isEmpty())
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->findChild<QPushButton *>(button)->click();
    });
    settingsButton()->click();
    QCOMPARE(title, QStringLiteral("Настройка соединения"));
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(errorText(), QString());
}

void tst_RelayWindow::settingsDialogWithoutDriverObject()
{
    vexa_create_null(1);
    makeWindow();
    vexa_create_null(0);
    window->findChild<QLabel *>(QStringLiteral("errorLabel"))->clear();

    bool dialogShown = false;
    QTimer::singleShot(0, this, [&] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            dialogShown = true;
            dialog->close();
        }
    });
    settingsButton()->click();
    QVERIFY(!dialogShown);
    QCOMPARE(errorText(), QStringLiteral("Несуществующее устройство"));
}

void tst_RelayWindow::settingsNotStoredOnFullDisk()
{
    // The store holds the choices of an earlier run.
    {
        QSettings store;
        store.setValue(QStringLiteral("Port"), 5);
        store.setValue(QStringLiteral("BREV9/Settings"), QStringLiteral("<settings/>"));
    }
    const QString storeFile = QSettings().fileName();
    const auto storeBytes = [&storeFile] {
        QFile file(storeFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = storeBytes();
    QVERIFY(!before.isEmpty());
    makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // The virtual port chosen is the pair's, and OK is pressed while the disk is full.
    bool limited = false;
    QTimer::singleShot(0, this, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        dialog->findChild<QComboBox *>(QStringLiteral("cmbPortCom0Com"))->setCurrentIndex(7);
        FileSizeLimit full(0);
        limited = full.isSet();
        dialog->findChild<QPushButton *>(QStringLiteral("pbtnOK"))->click();
    });
    settingsButton()->click();
    if (!limited)
        QSKIP("The file size limit cannot be set here");
    QVERIFY(!QApplication::activeModalWidget());

    // The error line says so, and nothing of the old store is lost.
    QVERIFY2(errorText().startsWith(QStringLiteral("Не удалось сохранить настройки: ")),
             qPrintable(errorText()));
    QVERIFY2(errorText().contains(storeFile), qPrintable(errorText()));
    QCOMPARE(storeBytes(), before);

    // The relay runs on with the choices the driver has taken.
    startStop()->click();
    verifyRunning();
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    paymentEnd.write("ping");
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += paymentEnd.readAll(), echoed.size() >= 4), 10000);
    QCOMPARE(echoed, QByteArray("ping"));
}

QTEST_MAIN(tst_RelayWindow)
#include "tst_relaywindow.moc"
