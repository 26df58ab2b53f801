// The main window with its relay host, the simulated register driver beside the host and a real
// virtual pair: driver bring-up, Start/Stop, the relay end to end, and the settings store. The
// driver lives in the host's process, which each window starts: the test steers and questions
// it through its remote control, and waits for what the window shows, since nothing the window
// asks of the host is answered at once.

#include "applicationnames.h"
#include "driversession.h"
#include "filesizelimit.h"
#include "mainwindow.h"
#include "relayclient.h"
#include "remotevexa.h"
#include "serialports.h"
#include "virtualpair.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {

// How long what the window asks of its host may take to show.
constexpr int patience = 20000;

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
    void closingWindowStopsAndReleasesDriver_data();
    void closingWindowStopsAndReleasesDriver();
    void settingsDialogClearsErrorLine_data();
    void settingsDialogClearsErrorLine();
    void settingsDialogWithoutDriverObject();
    void settingsNotStoredOnFullDisk();

private:
    // Makes the window, whose host follows this test's remote control, and waits until the
    // host has brought the driver up and told the window how that went.
    bool makeWindow();
    // Waits until the host has handled everything the window asked of it so far.
    bool hostCaughtUp();
    // Runs `act` on the settings dialog once it is open. The window opens it from the host's
    // answer and runs its event loop inside the test's wait: it is looked for from there.
    void whenDialogOpens(const std::function<void(QWidget *)> &act);
    // Every call the host's driver received, reads included, oldest first; the file outlives
    // the host.
    QStringList callLogFile() const;
    QStringList driverCalls() { return vexa->driverCalls().value_or(QStringList()); }
    bool driverHasRead()
    {
        return vexa->callLog().value_or(QStringList()).contains(QStringLiteral("read(1024)"));
    }

    QPushButton *startStop() const
    {
        return window->findChild<QPushButton *>(QStringLiteral("pbtnStartStop"));
    }
    QPushButton *settingsButton() const
    {
        return window->findChild<QPushButton *>(QStringLiteral("pbtnVexaSettings"));
    }
    QLabel *errorLabel() const { return window->findChild<QLabel *>(QStringLiteral("errorLabel")); }
    QString errorText() const { return errorLabel()->text(); }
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

    std::unique_ptr<QTemporaryDir> scratch;
    std::unique_ptr<RemoteVexa> vexa;
    std::unique_ptr<VirtualPair> pair;
    std::unique_ptr<MainWindow> window;
    // A dialog that whenDialogOpens() acted on did not close in time, and was closed for it.
    bool dialogOverdue = false;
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
    dialogOverdue = false;
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY2(scratch->isValid(), qPrintable(scratch->errorString()));
    QVERIFY(QDir(scratch->path()).mkpath(QStringLiteral("control")));
    vexa = std::make_unique<RemoteVexa>(scratch->filePath(QStringLiteral("control")));
    pair = std::make_unique<VirtualPair>();
    QVERIFY2(pair->isReady(), qPrintable(pair->errorString()));
    pair->useAsPortFolder();
}

void tst_RelayWindow::cleanup()
{
    // The window's host goes with it.
    window.reset();
    pair.reset();
    QStringList refused;
    if (vexa)
        refused = vexa->errors();
    vexa.reset();
    scratch.reset();
    QSettings().clear();
    QVERIFY2(!dialogOverdue, "the settings dialog did not close in time");
    QCOMPARE(refused, QStringList());
}

bool tst_RelayWindow::makeWindow()
{
    // The host, started by the window, inherits them.
    const QPair<QString, QString> control = vexa->environment();
    qputenv(qPrintable(control.first), control.second.toLocal8Bit());
    qputenv("KOVREL_SIM_CALL_LOG", scratch->filePath(QStringLiteral("calls.log")).toLocal8Bit());
    window = std::make_unique<MainWindow>();
    return hostCaughtUp();
}

bool tst_RelayWindow::hostCaughtUp()
{
    // The host carries out the window's requests in turn, after whatever the window asked
    // before them, and answers one it does not know without calling the driver. Such an answer
    // comes after everything the host said of what went before: its bring-up of the driver,
    // the outcome of a Start, a Stop's end.
    RelayClient *relay = window->relayClient();
    quint32 asked = 0;
    QString answer;
    const QMetaObject::Connection connection
        = connect(relay, &DriverRequests::answered, this, [&](quint32 id, const QString &failure) {
              if (id == asked)
                  answer = failure;
          });
    asked = relay->ask(QStringLiteral("caughtUp"));
    const bool answered = QTest::qWaitFor([&] { return !answer.isNull(); }, patience);
    disconnect(connection);
    // A host that went answers it with why.
    if (!answered || !answer.contains(QStringLiteral("caughtUp"))) {
        qWarning("The host has not caught up: %s", qPrintable(answer));
        return false;
    }
    return true;
}

void tst_RelayWindow::whenDialogOpens(const std::function<void(QWidget *)> &act)
{
    auto *poll = new QTimer(window.get());
    connect(poll, &QTimer::timeout, this, [this, poll, act] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        // A dialog that waits for an answer that never comes would hold the test in its loop.
        QTimer::singleShot(patience, dialog, [this, dialog] {
            dialogOverdue = true;
            dialog->close();
        });
        act(dialog);
    });
    poll->start(10);
}

QStringList tst_RelayWindow::callLogFile() const
{
    QFile file(scratch->filePath(QStringLiteral("calls.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.readAll();
    // A line still being written is no call yet.
    text.truncate(text.lastIndexOf('\n') + 1);
    return vexaCallLines(text);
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

    // The host's folder is the window's.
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
    QVERIFY(makeWindow());

    // Nothing talks to the register at start-up.
    QCOMPARE(vexa->driverCalls(), expected);
    QCOMPARE(errorText(), QString());
    if (!saved.isEmpty())
        QCOMPARE(vexa->setting(QStringLiteral("Port")), QStringLiteral("4"));
    QVERIFY(programFolder().endsWith(QDir::separator()));
    QCOMPARE(vexa->setting(QStringLiteral("SearchDir")), programFolder());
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
    // Applied before the host's driver makes its first call.
    vexa->createNull(noDriverObject);
    if (!failing.isEmpty())
        vexa->fail(failing, -1, -12, QStringLiteral("Неверный формат настроек"), 0, QString());

    QVERIFY(makeWindow());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(errorText(), expected);
    verifyStopped();
    // A refused step keeps none of the others from being made.
    if (!noDriverObject) {
        const QStringList calls = driverCalls();
        QVERIFY2(calls.contains(
                     QStringLiteral("setDeviceSingleSetting(SearchDir,%1)").arg(programFolder())),
                 qPrintable(calls.join(QLatin1Char(' '))));
        QVERIFY2(calls.contains(QStringLiteral("applySingleSettings()")),
                 qPrintable(calls.join(QLatin1Char(' '))));
    }
}

void tst_RelayWindow::startAndStop()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    QVERIFY(makeWindow());
    vexa->clearCallLog();

    startStop()->click();
    QVERIFY(hostCaughtUp());
    verifyRunning();
    QCOMPARE(stateText(), QStringLiteral("Работает"));
    QCOMPARE(errorText(), QString());
    QCOMPARE(vexa->driverCalls(),
             (QStringList{QStringLiteral("setPinPadMode(2)"), QStringLiteral("setDeviceEnabled(1)"),
                          QStringLiteral("getPinPadChannel()"), QStringLiteral("close()"),
                          QStringLiteral("open()")}));
    // The worker polls the channel.
    QTRY_VERIFY_WITH_TIMEOUT(driverHasRead(), patience);

    vexa->clearCallLog();
    startStop()->click();
    // The window answers at once, and says so until the register has left pinpad mode.
    QCOMPARE(startStop()->text(), QStringLiteral("Старт"));
    QCOMPARE(stateText(), QStringLiteral("Остановка…"));
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Остановлено"), patience);
    verifyStopped();
    QCOMPARE(vexa->driverCalls(),
             (QStringList{QStringLiteral("close()"), QStringLiteral("setDeviceEnabled(0)")}));
    // The window and its host only read the store.
    QCOMPARE(QSettings().allKeys(), QStringList{QStringLiteral("Port")});
    // The virtual port is free again.
    QSerialPort again;
    again.setPortName(pair->path(QStringLiteral("COM7")));
    QVERIFY(again.open(QIODevice::ReadWrite));
}

void tst_RelayWindow::relaysBothWays()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    QVERIFY(makeWindow());
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));

    // Bytes written before Start are not the relay's business.
    startStop()->click();
    QVERIFY(hostCaughtUp());
    verifyRunning();

    // Payment application to pinpad, and the echo back.
    const QByteArray request = QByteArray::fromHex("0200054142434445031A") + QByteArray(1, '\0');
    vexa->pinpadEcho(false);
    QVERIFY(paymentEnd.write(request) == request.size());
    QByteArray delivered;
    QTRY_VERIFY_WITH_TIMEOUT((delivered += vexa->takeWritten().value_or(QByteArray()),
                              delivered.size() >= request.size()),
                             patience);
    QCOMPARE(delivered, request);
    QTRY_VERIFY_WITH_TIMEOUT(
        logText().contains(QStringLiteral("<-- 02 00 05 41 42 43 44 45 03 1A ... (11б)")),
        patience);

    // Pinpad to payment application: a block larger than one channel read arrives whole and in
    // order.
    const QByteArray answer = pattern(2500);
    vexa->pinpadAnswer(answer);
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += paymentEnd.readAll(), received.size() >= answer.size()),
                             patience);
    QCOMPARE(received, answer);
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("(1024б)")), patience);
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("(452б)")), patience);

    // With the echoing pinpad the payment application sees its own bytes come back.
    vexa->pinpadEcho(true);
    const QByteArray ping("ping");
    paymentEnd.write(ping);
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += paymentEnd.readAll(), echoed.size() >= ping.size()),
                             patience);
    QCOMPARE(echoed, ping);
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("--> 70 69 6E 67  (4б)")), patience);
    QCOMPARE(vexa->channelOverlaps(), 0);
}

// The store's fixed beat is read at Start: with it the echo waits for the next 50 ms read,
// without it the answer is read as soon as the request is through.
void tst_RelayWindow::fixedPollFromStore()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    QVERIFY(makeWindow());
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    QMap<bool, qint64> roundTrip;
    for (const bool fixed : {true, false}) {
        QSettings().setValue(QStringLiteral("Relay/FixedPoll"), fixed);
        startStop()->click();
        QVERIFY(hostCaughtUp());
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
        QVERIFY(hostCaughtUp());
        verifyStopped();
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
    QVERIFY(makeWindow());
    vexa->clearCallLog();

    startStop()->click();
    QVERIFY(hostCaughtUp());
    QCOMPARE(errorText(), expected);
    verifyStopped();
    // The register is not touched.
    QCOMPARE(vexa->driverCalls(), QStringList());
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
    QVERIFY(makeWindow());
    // setDeviceEnabled fails both ways, so the Stop that follows leaves its own text.
    vexa->fail(failing, -1, -3, QStringLiteral("Режим не поддерживается"),
               failing == QLatin1String("setDeviceEnabled") ? 5 : 0,
               QStringLiteral("порт COM1 занят"));

    startStop()->click();
    QVERIFY(hostCaughtUp());
    verifyStopped();
    QCOMPARE(errorText(), expected);
    // The virtual port was closed again.
    QSerialPort again;
    again.setPortName(pair->path(QStringLiteral("COM7")));
    QVERIFY(again.open(QIODevice::ReadWrite));
    QVERIFY(driverCalls().contains(QStringLiteral("setDeviceEnabled(0)")));
}

void tst_RelayWindow::missingChannelStops()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    QVERIFY(makeWindow());
    vexa->fail(QStringLiteral("getPinPadChannel"), -1, 0, QString(), 0, QString());
    vexa->clearCallLog();

    startStop()->click();
    QVERIFY(hostCaughtUp());
    verifyStopped();
    QCOMPARE(errorText(), QStringLiteral("Драйвер не предоставил канал пин-пада"));
    QCOMPARE(
        vexa->driverCalls(),
        (QStringList{QStringLiteral("setPinPadMode(2)"), QStringLiteral("setDeviceEnabled(1)"),
                     QStringLiteral("getPinPadChannel()"), QStringLiteral("setDeviceEnabled(0)")}));
}

void tst_RelayWindow::noDriverObjectHolds()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    vexa->createNull(true);
    QVERIFY(makeWindow());
    errorLabel()->clear();

    startStop()->click();
    QVERIFY(hostCaughtUp());
    // Held: the virtual port is open and the buttons look running, but no worker polls.
    verifyRunning();
    QCOMPARE(errorText(), QStringLiteral("Несуществующее устройство"));
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    paymentEnd.write("\x05", 1);
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("<-- 05  (1б)")), patience);

    errorLabel()->clear();
    startStop()->click();
    QVERIFY(hostCaughtUp());
    verifyStopped();
    QCOMPARE(errorText(), QStringLiteral("Несуществующее устройство"));
}

void tst_RelayWindow::successfulStartClearsError()
{
    QVERIFY(makeWindow());
    startStop()->click(); // no port saved: fails
    QVERIFY(hostCaughtUp());
    QCOMPARE(errorText(), QStringLiteral("Устройство не найдено"));

    QSettings().setValue(QStringLiteral("Port"), 7);
    startStop()->click();
    QVERIFY(hostCaughtUp());
    verifyRunning();
    QCOMPARE(errorText(), QString());

    // A successful Stop leaves the error line alone.
    errorLabel()->setText(QStringLiteral("earlier"));
    startStop()->click();
    QVERIFY(hostCaughtUp());
    verifyStopped();
    QCOMPARE(errorText(), QStringLiteral("earlier"));
}

void tst_RelayWindow::restartWaitsForPreviousRun()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    QVERIFY(makeWindow());
    // Slow channel calls make a run that is still in its last pass overlap a new one.
    vexa->channelDelay(40);

    for (int round = 0; round < 5; ++round) {
        startStop()->click();
        QVERIFY(hostCaughtUp());
        verifyRunning();
        QTest::qWait(30 + round * 7);
        startStop()->click();
        QVERIFY(hostCaughtUp());
        verifyStopped();
    }
    vexa->clearCallLog();
    startStop()->click();
    QVERIFY(hostCaughtUp());
    verifyRunning();
    QTRY_VERIFY_WITH_TIMEOUT(driverHasRead(), patience);
    QCOMPARE(vexa->channelOverlaps(), 0);

    // The run that follows still relays.
    vexa->channelDelay(0);
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    paymentEnd.write("abc");
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += paymentEnd.readAll(), echoed.size() >= 3), patience);
    QCOMPARE(echoed, QByteArray("abc"));
}

void tst_RelayWindow::newPortSeenByNextStart()
{
    VirtualPair second(QStringLiteral("COM3"), QStringLiteral("COM4"));
    QVERIFY2(second.isReady(), qPrintable(second.errorString()));
    // The host looks for ports in the folder it was started with.
    QVERIFY(QFile::link(second.path(QStringLiteral("COM3")), pair->path(QStringLiteral("COM3"))));
    QSettings().setValue(QStringLiteral("Port"), 7);
    QVERIFY(makeWindow());

    startStop()->click();
    QVERIFY(hostCaughtUp());
    verifyRunning();
    startStop()->click();
    QVERIFY(hostCaughtUp());
    verifyStopped();

    // Another settings object of the same program (the settings dialog's) chooses port 3.
    QSettings().setValue(QStringLiteral("Port"), 3);
    startStop()->click();
    QVERIFY(hostCaughtUp());
    verifyRunning();
    QCOMPARE(errorText(), QString());
    QSerialPort busy;
    busy.setPortName(pair->path(QStringLiteral("COM3")));
    QVERIFY(!busy.open(QIODevice::ReadWrite));
    // The relay serves that pair.
    QSerialPort otherEnd;
    otherEnd.setPortName(second.path(QStringLiteral("COM4")));
    QVERIFY(otherEnd.open(QIODevice::ReadWrite));
    otherEnd.write("three");
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += otherEnd.readAll(), echoed.size() >= 5), patience);
    QCOMPARE(echoed, QByteArray("three"));
    startStop()->click();
    QVERIFY(hostCaughtUp());
    verifyStopped();
}

// Sends a block from the payment end and waits for the echoing pinpad's answer.
static bool echoes(QSerialPort &paymentEnd, const QByteArray &block)
{
    paymentEnd.write(block);
    QByteArray echoed;
    QDeadlineTimer deadline(patience);
    while (echoed.size() < block.size() && !deadline.hasExpired()) {
        QTest::qWait(10);
        echoed += paymentEnd.readAll();
    }
    return echoed == block;
}

void tst_RelayWindow::portComesBack()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    QVERIFY(makeWindow());
    startStop()->click();
    QVERIFY(hostCaughtUp());
    QCOMPARE(stateText(), QStringLiteral("Работает"));

    vexa->clearCallLog();
    pair->stop();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Ожидание порта COM7"), patience);
    verifyRunning();
    // Not the read error that told of it: the pair, and with it the port's entry, is gone.
    QTRY_COMPARE(errorText(), QStringLiteral("Устройство не найдено"));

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
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Работает"), patience);
    QCOMPARE(errorText(), QString());
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    QVERIFY(echoes(paymentEnd, "back"));
    // The register was neither disconnected nor its channel closed; the worker read on.
    QCOMPARE(vexa->driverCalls(), (QStringList{QStringLiteral("write(4)")}));
    QTRY_VERIFY_WITH_TIMEOUT(bytesText().contains(QStringLiteral("4 б")), patience);
}

void tst_RelayWindow::stopWhileWaitingForPort()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    QVERIFY(makeWindow());
    startStop()->click();
    QVERIFY(hostCaughtUp());
    pair->stop();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Ожидание порта COM7"), patience);

    startStop()->click();
    QVERIFY(hostCaughtUp());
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
    QVERIFY(makeWindow());

    window->startRelayUnattended();
    QVERIFY(hostCaughtUp());
    verifyRunning();
    QCOMPARE(stateText(), QStringLiteral("Ожидание порта COM7"));
    QCOMPARE(errorText(), QStringLiteral("Устройство не найдено"));

    QVERIFY2(pair->start(), qPrintable(pair->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Работает"), patience);
    QCOMPARE(errorText(), QString());
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    QVERIFY(echoes(paymentEnd, "boot"));
}

void tst_RelayWindow::unattendedStartWaitsForRegister()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    vexa->setReachable(false);
    QVERIFY(makeWindow());

    window->startRelayUnattended();
    QVERIFY(hostCaughtUp());
    verifyRunning();
    QCOMPARE(stateText(), QStringLiteral("Нет связи с ККТ"));
    QVERIFY2(errorText().startsWith(QStringLiteral("[-1] Нет связи с ККТ")),
             qPrintable(errorText()));

    vexa->setReachable(true);
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Работает"), patience);
    QCOMPARE(errorText(), QString());
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    QVERIFY(echoes(paymentEnd, "boot"));
}

void tst_RelayWindow::linkComesBack()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    QVERIFY(makeWindow());
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    startStop()->click();
    QVERIFY(hostCaughtUp());
    QVERIFY(echoes(paymentEnd, "before"));

    vexa->setReachable(false);
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Нет связи с ККТ"), patience);
    verifyRunning();
    // An attempt fails with the driver's text; meanwhile blocks from the payment end are dropped.
    QTRY_VERIFY_WITH_TIMEOUT(errorText().startsWith(QStringLiteral("[-1] Нет связи с ККТ")),
                             patience);
    paymentEnd.write("lost");
    QTest::qWait(100);

    vexa->clearCallLog();
    vexa->setReachable(true);
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Работает"), patience);
    QCOMPARE(errorText(), QString());
    // The attempt did what Start does after opening the port, in its order.
    QCOMPARE(vexa->driverCalls(),
             (QStringList{QStringLiteral("setPinPadMode(2)"), QStringLiteral("setDeviceEnabled(1)"),
                          QStringLiteral("getPinPadChannel()"), QStringLiteral("close()"),
                          QStringLiteral("open()")}));
    QVERIFY(vexa->takeWritten());
    QVERIFY(echoes(paymentEnd, "after"));
    QCOMPARE(vexa->takeWritten(), QByteArray("after"));
}

void tst_RelayWindow::failingChannelOpenStops()
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    QVERIFY(makeWindow());
    vexa->throwOn(QStringLiteral("open"), 1);

    startStop()->click();
    QVERIFY(hostCaughtUp());
    verifyStopped();
    QCOMPARE(errorText(), QStringLiteral("Не удалось открыть канал пин-пада"));
    QSerialPort again;
    again.setPortName(pair->path(QStringLiteral("COM7")));
    QVERIFY(again.open(QIODevice::ReadWrite));
}

void tst_RelayWindow::closingWindowStopsAndReleasesDriver_data()
{
    QTest::addColumn<bool>("releaseHangs");

    QTest::newRow("released") << false;
    // The host, held in its last call, can still be asked what the channel went through; the
    // window gives it up after its time.
    QTest::newRow("release hangs") << true;
}

void tst_RelayWindow::closingWindowStopsAndReleasesDriver()
{
    QFETCH(bool, releaseHangs);

    QSettings().setValue(QStringLiteral("Port"), 7);
    QVERIFY(makeWindow());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(vexa->interfaceAlive(), 1);
    startStop()->click();
    QVERIFY(hostCaughtUp());
    verifyRunning();
    QTRY_VERIFY_WITH_TIMEOUT(driverHasRead(), patience);

    // Slow channel calls would make a read overlap the channel's end.
    vexa->channelDelay(30);
    if (releaseHangs)
        vexa->hang(QStringLiteral("ReleaseVexaInterface"), 1);
    const qsizetype before = callLogFile().size();
    QSignalSpy ended(window.get(), &MainWindow::shutDownDone);
    window->close();
    if (releaseHangs) {
        QTRY_COMPARE_WITH_TIMEOUT(callLogFile().last(), QStringLiteral("ReleaseVexaInterface()"),
                                  patience);
        QCOMPARE(vexa->channelOverlaps(), 0);
    }
    // The window goes once its host has.
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, patience);
    QVERIFY(!window->isVisible());

    // The relay stopped as Stop stops it, then the driver object was released; no channel call
    // came after.
    const QStringList calls = callLogFile();
    QCOMPARE(vexaWithoutReads(calls.mid(before)),
             (QStringList{QStringLiteral("close()"), QStringLiteral("setDeviceEnabled(0)"),
                          QStringLiteral("ReleaseVexaInterface()")}));
    QCOMPARE(calls.last(), QStringLiteral("ReleaseVexaInterface()"));
    QCOMPARE(calls.count(QStringLiteral("CreateVexaInterface(14)")), 1);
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

    QVERIFY(makeWindow());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    startStop()->click(); // no port saved: the error line shows why
    QVERIFY(hostCaughtUp());
    QCOMPARE(errorText(), QStringLiteral("Устройство не найдено"));

    QString title;
    whenDialogOpens([&](QWidget *dialog) {
        title = dialog->windowTitle();
        if (button.isEmpty())
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->findChild<QPushButton *>(button)->click();
    });
    settingsButton()->click();
    // The dialog opens with the host's answer; OK and Cancel close it with the next.
    QTRY_VERIFY_WITH_TIMEOUT(!title.isEmpty() && !QApplication::activeModalWidget(), patience);
    QCOMPARE(title, QStringLiteral("Настройка соединения"));
    QCOMPARE(errorText(), QString());
}

void tst_RelayWindow::settingsDialogWithoutDriverObject()
{
    vexa->createNull(true);
    QVERIFY(makeWindow());
    errorLabel()->clear();

    bool dialogShown = false;
    whenDialogOpens([&](QWidget *dialog) {
        dialogShown = true;
        dialog->close();
    });
    settingsButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(errorText(), QStringLiteral("Несуществующее устройство"), patience);
    // Nothing more of the host's answer is to come that could open it.
    QVERIFY(hostCaughtUp());
    QVERIFY(!dialogShown);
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
    QVERIFY(makeWindow());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // The virtual port chosen is the pair's, and OK is pressed while the disk is full. The
    // store is written when the host's answer to OK comes: the disk stays full until the dialog
    // has closed.
    std::optional<FileSizeLimit> full;
    bool pressed = false;
    whenDialogOpens([&](QWidget *dialog) {
        selectItemByValue(dialog->findChild<QComboBox *>(QStringLiteral("cmbPortCom0Com")), 7);
        full.emplace(0);
        dialog->findChild<QPushButton *>(QStringLiteral("pbtnOK"))->click();
        pressed = true;
    });
    settingsButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(pressed && !QApplication::activeModalWidget(), patience);
    const bool limited = full->isSet();
    full.reset();
    if (!limited)
        QSKIP("The file size limit cannot be set here");

    // The error line says so, and nothing of the old store is lost.
    QVERIFY2(errorText().startsWith(QStringLiteral("Не удалось сохранить настройки: ")),
             qPrintable(errorText()));
    QVERIFY2(errorText().contains(storeFile), qPrintable(errorText()));
    QCOMPARE(storeBytes(), before);

    // The relay runs on with the choices the driver has taken.
    startStop()->click();
    QVERIFY(hostCaughtUp());
    verifyRunning();
    QSerialPort paymentEnd;
    QVERIFY(openPaymentEnd(paymentEnd));
    paymentEnd.write("ping");
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += paymentEnd.readAll(), echoed.size() >= 4), patience);
    QCOMPARE(echoed, QByteArray("ping"));
}

QTEST_MAIN(tst_RelayWindow)
#include "tst_relaywindow.moc"
