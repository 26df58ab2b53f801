// One run of the relay on a real virtual pair with the simulated register driver: which thread
// calls the driver, Stop's steps, dropped blocks, and the waits for a port and a register.

#include "portholder.h"
#include "qulmovexa.h"
#include "relaycontrol.h"
#include "vexa_testing.h"
#include "virtualpair.h"

#include <QMutex>
#include <QSerialPort>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

extern "C" {
IVexa *CreateVexaInterface(int version);
void ReleaseVexaInterface(IVexa **object);
}

namespace {

// Passes every call on to the simulated driver's object and its channel, noting the calls made
// from the thread being watched.
class WatchedVexa : public IVexa, public PinPadChannel
{
public:
    explicit WatchedVexa(IVexa *device)
        : device(device)
    {
    }

    void watch(QThread *thread)
    {
        QMutexLocker locker(&lock);
        watched = thread;
    }
    QStringList callsFromWatched()
    {
        QMutexLocker locker(&lock);
        return calls;
    }

    int setDeviceEnabled(int enabled) override
    {
        return note("setDeviceEnabled", device->setDeviceEnabled(enabled));
    }
    int getResultCode(int *code) override
    {
        return note("getResultCode", device->getResultCode(code));
    }
    int getResultDescription(ULMO::Vexa::VexaChar *buffer, int size) override
    {
        return note("getResultDescription", device->getResultDescription(buffer, size));
    }
    int getDetailCode(int *code) override
    {
        return note("getDetailCode", device->getDetailCode(code));
    }
    int getDetailDescription(ULMO::Vexa::VexaChar *buffer, int size) override
    {
        return note("getDetailDescription", device->getDetailDescription(buffer, size));
    }
    int getDeviceSettings(ULMO::Vexa::VexaChar *buffer, int size) override
    {
        return note("getDeviceSettings", device->getDeviceSettings(buffer, size));
    }
    int setDeviceSettings(const ULMO::Vexa::VexaChar *settings) override
    {
        return note("setDeviceSettings", device->setDeviceSettings(settings));
    }
    int getDeviceSingleSetting(const ULMO::Vexa::VexaChar *name, ULMO::Vexa::VexaChar *buffer,
                               int size) override
    {
        return note("getDeviceSingleSetting", device->getDeviceSingleSetting(name, buffer, size));
    }
    int setDeviceSingleSetting(const ULMO::Vexa::VexaChar *name,
                               const ULMO::Vexa::VexaChar *value) override
    {
        return note("setDeviceSingleSetting", device->setDeviceSingleSetting(name, value));
    }
    int getDeviceSingleSettingMapping(const ULMO::Vexa::VexaChar *name,
                                      ULMO::Vexa::VexaChar *buffer, int size) override
    {
        return note("getDeviceSingleSettingMapping",
                    device->getDeviceSingleSettingMapping(name, buffer, size));
    }
    int applySingleSettings() override
    {
        return note("applySingleSettings", device->applySingleSettings());
    }
    int queryDeviceStatus() override
    {
        return note("queryDeviceStatus", device->queryDeviceStatus());
    }
    int setPinPadMode(int mode) override
    {
        return note("setPinPadMode", device->setPinPadMode(mode));
    }
    int getPinPadChannel(PinPadChannel **channel) override
    {
        const int result = device->getPinPadChannel(&inner);
        *channel = inner ? static_cast<PinPadChannel *>(this) : nullptr;
        return note("getPinPadChannel", result);
    }

    int open() override { return note("open", inner->open()); }
    int close() override { return note("close", inner->close()); }
    int write(const char *data, int size) override
    {
        return note("write", inner->write(data, size));
    }
    int read(char *buffer, int size) override { return note("read", inner->read(buffer, size)); }

private:
    int note(const char *call, int result)
    {
        QMutexLocker locker(&lock);
        if (QThread::currentThread() == watched)
            calls << QString::fromLatin1(call);
        return result;
    }

    IVexa *device;
    PinPadChannel *inner = nullptr;
    QMutex lock;
    QThread *watched = nullptr;
    QStringList calls;
};

} // namespace

class tst_RelayControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noDriverCallFromOwnerWhileRunning();
    void stopStepsEachOnTheirOwn();
    void stopDuringHangingAttempt();
    void channelBelongsToItsRun_data();
    void channelBelongsToItsRun();
    void droppedBlocksMarkedAndNotCounted();
    void portReopenReleasesHold();
    void unattendedStartWithoutSavedPort();
    void waitingForPortSaysWhy();
    void hotWindowFromStore();
    void relayKeysOnEveryRun_data();
    void relayKeysOnEveryRun();
    void queuedBlocksAtStop();
    void portLostWithBytesUnwritten();
    void lostLinkCountedAtOnce();

private:
    // Records every block the relay reports either way, as relayed or dropped.
    void recordBlocks();
    // How many bytes the pair takes from the program's end while nobody reads the other end.
    qint64 pairCapacity();
    void makeControl();
    bool openPaymentEnd();
    QByteArray readPaymentEnd(qsizetype expected, int timeoutMs = 5000);

    std::unique_ptr<VirtualPair> pair;
    IVexa *device = nullptr;
    std::unique_ptr<WatchedVexa> watched;
    std::unique_ptr<QUlmoVexa> vexa;
    std::unique_ptr<RelayControl> control;
    QSerialPort paymentEnd;
    QList<std::pair<QByteArray, bool>> toPinPad;
    QList<std::pair<QByteArray, bool>> fromPinPad;
    QStringList errors;
    QStringList lines;
};

void tst_RelayControl::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("kovrel-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_relaycontrol_relay"));
}

void tst_RelayControl::init()
{
    QSettings().clear();
    QSettings().setValue(QStringLiteral("Port"), 7);
    vexa_reset();
    pair = std::make_unique<VirtualPair>();
    QVERIFY2(pair->isReady(), qPrintable(pair->errorString()));
    pair->useAsPortFolder();
    device = CreateVexaInterface(14);
    QVERIFY(device);
    watched = std::make_unique<WatchedVexa>(device);
    vexa = std::make_unique<QUlmoVexa>(watched.get());
    errors.clear();
    lines.clear();
    toPinPad.clear();
    fromPinPad.clear();
}

void tst_RelayControl::cleanup()
{
    control.reset();
    paymentEnd.close();
    vexa.reset();
    watched.reset();
    ReleaseVexaInterface(&device);
    pair.reset();
    QSettings().clear();
}

void tst_RelayControl::makeControl()
{
    control = std::make_unique<RelayControl>(vexa.get());
    connect(control.get(), &RelayControl::errorOccurred, this,
            [this](const QString &text) { errors << text; });
    connect(control.get(), &RelayControl::log, this,
            [this](QtMsgType, const QString &line) { lines << line; });
}

bool tst_RelayControl::openPaymentEnd()
{
    paymentEnd.setPortName(pair->path(QStringLiteral("COM8")));
    paymentEnd.setBaudRate(115200);
    return paymentEnd.open(QIODevice::ReadWrite);
}

QByteArray tst_RelayControl::readPaymentEnd(qsizetype expected, int timeoutMs)
{
    QByteArray bytes;
    QDeadlineTimer deadline(timeoutMs);
    while (bytes.size() < expected && !deadline.hasExpired()) {
        QTest::qWait(5);
        bytes += paymentEnd.readAll();
    }
    return bytes;
}

// While the relay runs, its owner's thread makes no driver call: not for blocks either way, not
// while the link is lost and brought back. Start and Stop make theirs there.
void tst_RelayControl::noDriverCallFromOwnerWhileRunning()
{
    makeControl();
    QVERIFY(openPaymentEnd());
    watched->watch(QThread::currentThread());
    control->start();
    QCOMPARE(control->stateText(), QStringLiteral("Работает"));
    QVERIFY(watched->callsFromWatched().contains(QStringLiteral("setDeviceEnabled")));
    watched->watch(nullptr);
    const QStringList startCalls = watched->callsFromWatched();

    watched->watch(QThread::currentThread());
    vexa_channel_delay(5);
    // On a lost link every call hangs a while before it fails, as a real driver's does.
    vexa_link_timeout(300);
    for (const QByteArray &block : {QByteArray("one"), QByteArray("two"), QByteArray("three")}) {
        paymentEnd.write(block);
        QCOMPARE(readPaymentEnd(block.size()), block);
    }
    vexa_set_reachable(0);
    QTRY_COMPARE_WITH_TIMEOUT(control->stateText(), QStringLiteral("Нет связи с ККТ"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 10000); // a failed attempt to bring it back
    vexa_set_reachable(1);
    QTRY_COMPARE_WITH_TIMEOUT(control->stateText(), QStringLiteral("Работает"), 20000);
    paymentEnd.write("back");
    QCOMPARE(readPaymentEnd(4), QByteArray("back"));
    QCOMPARE(watched->callsFromWatched(), startCalls);

    control->stop();
    QVERIFY(watched->callsFromWatched().contains(QStringLiteral("setDeviceEnabled")));
}

// A channel that fails to close at Stop still leaves pinpad mode: each step is made.
void tst_RelayControl::stopStepsEachOnTheirOwn()
{
    makeControl();
    control->start();
    QVERIFY(control->isActive());
    vexa_throw("close", 1);
    vexa_clear_call_log();

    control->stop();

    QVERIFY(!control->isActive());
    const QStringList calls = vexaDriverCalls();
    QVERIFY2(calls.contains(QStringLiteral("close()"))
                 && calls.contains(QStringLiteral("setDeviceEnabled(0)")),
             qPrintable(calls.join(QLatin1Char(' '))));
    QVERIFY(!errors.isEmpty());
    QCOMPARE(control->stateText(), QStringLiteral("Остановлено"));
}

// Stop made while an attempt to bring the link back hangs in the driver waits for that one call,
// then makes its own steps; nothing of the attempt comes after them.
void tst_RelayControl::stopDuringHangingAttempt()
{
    makeControl();
    control->start();
    vexa_link_timeout(1000);
    vexa_set_reachable(0);
    QTRY_COMPARE_WITH_TIMEOUT(control->stateText(), QStringLiteral("Нет связи с ККТ"), 20000);
    vexa_clear_call_log();
    // The first attempt comes 2 s after the loss; its first call hangs for a second.
    QTRY_VERIFY_WITH_TIMEOUT(vexaDriverCalls().contains(QStringLiteral("setPinPadMode(2)")), 5000);

    control->stop();

    QCOMPARE(control->stateText(), QStringLiteral("Остановлено"));
    const QStringList calls = vexaDriverCalls();
    QVERIFY2(calls.first() == QStringLiteral("setPinPadMode(2)")
                 && calls.contains(QStringLiteral("setDeviceEnabled(0)")),
             qPrintable(calls.join(QLatin1Char(' '))));
    QVERIFY(!calls.mid(calls.indexOf(QStringLiteral("setDeviceEnabled(0)")))
                 .contains(QStringLiteral("setDeviceEnabled(1)")));
    QTest::qWait(300);
    QCOMPARE(vexaDriverCalls(), calls);
}

void tst_RelayControl::channelBelongsToItsRun_data()
{
    QTest::addColumn<bool>("failedStart");
    QTest::newRow("a later Start that fails") << true;
    QTest::newRow("the end of the program") << false;
}

// After Stop the run's channel is let go: nothing later closes it again after the register
// left pinpad mode.
void tst_RelayControl::channelBelongsToItsRun()
{
    QFETCH(bool, failedStart);
    makeControl();
    control->start();
    control->stop();
    vexa_clear_call_log();

    if (failedStart) {
        vexa_fail("setDeviceEnabled", -1, -1, "Нет связи с ККТ", 0, "");
        control->start();
        QVERIFY(!control->isActive());
        vexa_clear("setDeviceEnabled");
    }
    control.reset();

    QVERIFY2(!vexaDriverCalls().contains(QStringLiteral("close()")),
             qPrintable(vexaDriverCalls().join(QLatin1Char(' '))));
}

// A block with nowhere to go is logged with a mark, goes to the traffic signals as dropped and
// is left out of the counts: to the pinpad while the register is away, from it while the port is.
void tst_RelayControl::droppedBlocksMarkedAndNotCounted()
{
    makeControl();
    recordBlocks();
    QVERIFY(openPaymentEnd());
    control->start();
    paymentEnd.write("ok");
    QCOMPARE(readPaymentEnd(2), QByteArray("ok"));
    QTRY_COMPARE(control->bytesToPinPad(), 2);
    QCOMPARE(control->bytesFromPinPad(), 2);

    // While the lost link is still being found out (each call hangs a while before it fails),
    // blocks wait for the relay's thread; none of them reaches the register, and each is marked.
    vexa_link_timeout(200);
    vexa_set_reachable(0);
    lines.clear();
    for (const char *block : {"a", "b", "c"}) {
        paymentEnd.write(block);
        QTest::qWait(50);
    }
    QTRY_COMPARE_WITH_TIMEOUT(control->stateText(), QStringLiteral("Нет связи с ККТ"), 10000);
    for (const QString hex : {"61", "62", "63"}) {
        QTRY_VERIFY2(lines.contains("<-- " + hex + "  (1б) сброшено"), qPrintable(lines.join('\n')));
        // Logged once: never also as relayed.
        QVERIFY2(!lines.contains("<-- " + hex + "  (1б)"), qPrintable(lines.join('\n')));
    }
    QCOMPARE(control->bytesToPinPad(), 2);
    vexa_link_timeout(0);
    lines.clear();
    paymentEnd.write("\x01\x02");
    QTRY_COMPARE(lines, QStringList{"<-- 01 02  (2б) сброшено"});
    QCOMPARE(toPinPad.last(), std::make_pair(QByteArray("\x01\x02"), true));
    // What the register kept through the loss answers an exchange that has failed by now: it
    // is dropped when the link is back, not taken for the next request's answer.
    vexa_pinpad_answer("\x04", 1);
    lines.clear();
    vexa_set_reachable(1);
    QTRY_COMPARE_WITH_TIMEOUT(control->stateText(), QStringLiteral("Работает"), 20000);
    QCOMPARE(lines, QStringList{"--> 04  (1б) сброшено"});
    QCOMPARE(fromPinPad.last(), std::make_pair(QByteArray("\x04"), true));
    QCOMPARE(readPaymentEnd(1, 300), QByteArray());

    // The port goes away while the pinpad has something to say.
    pair->stop();
    QTRY_COMPARE(control->stateText(), QStringLiteral("Ожидание порта COM7"));
    lines.clear();
    vexa_pinpad_answer("\x03", 1);
    QTRY_COMPARE(lines, QStringList{"--> 03  (1б) сброшено"});
    QCOMPARE(fromPinPad.last(), std::make_pair(QByteArray("\x03"), true));

    QCOMPARE(control->bytesToPinPad(), 2);
    QCOMPARE(control->bytesFromPinPad(), 2);
    QCOMPARE(toPinPad.first(), std::make_pair(QByteArray("ok"), false));
    QCOMPARE(fromPinPad.first(), std::make_pair(QByteArray("ok"), false));
}

// A payment end that reads nothing holds the reading at 64 KB; when the port goes away and
// comes back, what the old port never took no longer holds it.
void tst_RelayControl::portReopenReleasesHold()
{
    makeControl();
    control->start();
    // Takes no more than this from the pty until it is read.
    paymentEnd.setReadBufferSize(1024);
    QVERIFY(openPaymentEnd());
    const QByteArray flood(256 * 1024, '\x5A');
    vexa_pinpad_answer(flood.constData(), int(flood.size()));
    // Reading stops once the pair has taken what it can and 64 KB more wait at the port.
    QTRY_VERIFY_WITH_TIMEOUT(control->bytesFromPinPad() > 0, 10000);
    qint64 held = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const qint64 now = control->bytesFromPinPad();
            QTest::qWait(300);
            const bool still = now == control->bytesFromPinPad();
            held = now;
            return still;
        }(),
        10000);
    QVERIFY2(held < flood.size(), qPrintable(QString::number(held)));

    paymentEnd.close();
    pair->stop();
    QTRY_COMPARE(control->stateText(), QStringLiteral("Ожидание порта COM7"));
    QVERIFY2(pair->start(), qPrintable(pair->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(control->stateText(), QStringLiteral("Работает"), 10000);
    paymentEnd.setReadBufferSize(0);
    QVERIFY(openPaymentEnd());
    // Meanwhile the rest of the flood was read and dropped; the pinpad's next words come through.
    vexa_pinpad_answer("after", 5);
    QByteArray rest;
    QTRY_VERIFY_WITH_TIMEOUT((rest += paymentEnd.readAll(), rest.endsWith("after")), 10000);
}

// Unattended, only a port that was chosen is waited for: with none saved, Start's own failure.
void tst_RelayControl::unattendedStartWithoutSavedPort()
{
    QSettings().remove(QStringLiteral("Port"));
    makeControl();
    vexa_clear_call_log();

    control->startUnattended();

    QVERIFY(!control->isActive());
    QCOMPARE(control->stateText(), QStringLiteral("Остановлено"));
    QCOMPARE(errors, QStringList{"Устройство не найдено"});
    QCOMPARE(vexaDriverCalls(), QStringList());
}

// The error line tells why the relay waits for its port, as the reason changes, each reason
// once: another program has the port; the pair has gone; the pair ended under the running relay
// (the port failed to read, but what the administrator is to know is that its entry is gone).
void tst_RelayControl::waitingForPortSaysWhy()
{
    auto holder = std::make_unique<PortHolder>(pair->path(QStringLiteral("COM7")));
    QVERIFY2(holder->isHolding(), qPrintable(holder->errorString()));
    makeControl();

    control->startUnattended();
    QCOMPARE(control->stateText(), QStringLiteral("Ожидание порта COM7"));
    QCOMPARE(errors, QStringList{"Порт COM7 занят другой программой"});

    pair->stop();
    QTRY_COMPARE(errors, (QStringList{"Порт COM7 занят другой программой", "Устройство не найдено"}));
    QTest::qWait(2500);
    QCOMPARE(errors.size(), 2);

    holder.reset();
    QVERIFY2(pair->start(), qPrintable(pair->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(control->stateText(), QStringLiteral("Работает"), 10000);

    errors.clear();
    pair->stop();
    QTRY_COMPARE(control->stateText(), QStringLiteral("Ожидание порта COM7"));
    QTRY_COMPARE(errors.value(errors.size() - 1), QStringLiteral("Устройство не найдено"));
}

// The hot window's length comes from the store at Start: with none, a block leaves the reading
// at the idle pace.
void tst_RelayControl::hotWindowFromStore()
{
    makeControl();
    QVERIFY(openPaymentEnd());
    QMap<int, int> readsAfterBlock;
    for (const int window : {0, 3000}) {
        QSettings().setValue(QStringLiteral("Relay/HotWindow"), window);
        control->start();
        paymentEnd.write("x");
        QCOMPARE(readPaymentEnd(1), QByteArray("x"));
        vexa_clear_call_log();
        QTest::qWait(500);
        readsAfterBlock[window] = int(vexaCallLog().count(QStringLiteral("read(1024)")));
        control->stop();
    }
    QVERIFY2(readsAfterBlock[3000] > 5 * readsAfterBlock[0],
             qPrintable(QStringLiteral("%1 reads hot, %2 without a hot window")
                            .arg(readsAfterBlock[3000])
                            .arg(readsAfterBlock[0])));
}

void tst_RelayControl::recordBlocks()
{
    connect(control.get(), &RelayControl::blockToPinPad, this,
            [this](const QByteArray &data, bool dropped) { toPinPad.append({data, dropped}); });
    connect(control.get(), &RelayControl::blockFromPinPad, this,
            [this](const QByteArray &data, bool dropped) { fromPinPad.append({data, dropped}); });
}

// The bytes of the recorded blocks, relayed or dropped, in order.
static QByteArray joined(const QList<std::pair<QByteArray, bool>> &blocks, bool dropped)
{
    QByteArray bytes;
    for (const auto &[data, wasDropped] : blocks) {
        if (wasDropped == dropped)
            bytes += data;
    }
    return bytes;
}

// The bytes of all recorded blocks in the order they were told.
static QByteArray joined(const QList<std::pair<QByteArray, bool>> &blocks)
{
    QByteArray bytes;
    for (const auto &[data, dropped] : blocks)
        bytes += data;
    return bytes;
}

void tst_RelayControl::relayKeysOnEveryRun_data()
{
    QTest::addColumn<bool>("unattended");
    QTest::newRow("Start") << false;
    QTest::newRow("unattended, the register silent at first") << true;
}

// A register set to the fixed beat is read on it however the run began, traffic or not.
void tst_RelayControl::relayKeysOnEveryRun()
{
    QFETCH(bool, unattended);
    QSettings().setValue(QStringLiteral("Relay/FixedPoll"), true);
    makeControl();
    QVERIFY(openPaymentEnd());
    if (unattended) {
        vexa_set_reachable(0);
        control->startUnattended();
        QCOMPARE(control->stateText(), QStringLiteral("Нет связи с ККТ"));
        vexa_set_reachable(1);
        QTRY_COMPARE_WITH_TIMEOUT(control->stateText(), QStringLiteral("Работает"), 10000);
    } else {
        control->start();
    }
    vexa_clear_call_log();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 10; ++i) {
        paymentEnd.write("x");
        QCOMPARE(readPaymentEnd(1), QByteArray("x"));
    }
    QTest::qWait(300);
    const double beats = clock.elapsed() / 50.0;
    const int reads = int(vexaCallLog().count(QStringLiteral("read(1024)")));
    QVERIFY2(reads <= beats + 2,
             qPrintable(QStringLiteral("%1 reads for %2 beats").arg(reads).arg(beats)));
    control->stop();
}

// Stop gives the blocks still queued for a slow channel a short while to go; each block is then
// logged once, as relayed when the register took it, else dropped, and only the relayed count.
void tst_RelayControl::queuedBlocksAtStop()
{
    makeControl();
    recordBlocks();
    QVERIFY(openPaymentEnd());
    vexa_pinpad_echo(0);
    control->start();
    vexa_channel_delay(400);
    QByteArray sent;
    for (int i = 0; i < 10; ++i) {
        const QByteArray block = QByteArray::number(i) + "-block";
        sent += block;
        paymentEnd.write(block);
        QVERIFY(paymentEnd.waitForBytesWritten(1000));
        // Each one taken from the port on its own.
        QTest::qWait(30);
    }

    control->stop();

    QByteArray reached(vexa_pinpad_written(nullptr, 0), '\0');
    vexa_pinpad_written(reached.data(), int(reached.size()));
    const QByteArray relayed = joined(toPinPad, false);
    const QByteArray dropped = joined(toPinPad, true);
    QCOMPARE(relayed, reached);
    QVERIFY2(!dropped.isEmpty(), "ten blocks of 400 ms each cannot all go within Stop's wait");
    QCOMPARE(relayed + dropped, sent);
    // Told in the order the payment application sent them: support reads the file top down.
    QCOMPARE(joined(toPinPad), sent);
    QCOMPARE(control->bytesToPinPad(), relayed.size());
    QCOMPARE(lines.count(), toPinPad.count());
}

qint64 tst_RelayControl::pairCapacity()
{
    if (!openPaymentEnd())
        return -1;
    paymentEnd.setReadBufferSize(1);
    QSerialPort end;
    end.setPortName(pair->path(QStringLiteral("COM7")));
    if (!end.open(QIODevice::ReadWrite))
        return -1;
    const QByteArray chunk(1024, 'c');
    qint64 taken = 0;
    // Whatever Qt could not pass on stays in its own buffer: bytesToWrite() tells it.
    for (int i = 0; i < 512; ++i) {
        end.write(chunk);
        end.waitForBytesWritten(50);
        const qint64 now = qint64(i + 1) * chunk.size() - end.bytesToWrite();
        if (now == taken)
            break;
        taken = now;
    }
    end.close();
    // Empties the pair for the test that follows.
    paymentEnd.setReadBufferSize(0);
    readPaymentEnd(taken, 5000);
    paymentEnd.close();
    return taken;
}

// The pair vanishes while the payment end has stopped reading: what the port had not yet passed
// on is logged as dropped, not counted as relayed; every byte the pinpad gave is logged once.
void tst_RelayControl::portLostWithBytesUnwritten()
{
    const qint64 capacity = pairCapacity();
    QVERIFY(capacity > 0);
    makeControl();
    recordBlocks();
    QVERIFY(openPaymentEnd());
    paymentEnd.setReadBufferSize(1);
    control->start();
    const QByteArray flood = QByteArray(capacity + 32 * 1024, '\x5A');
    vexa_pinpad_answer(flood.constData(), int(flood.size()));
    // All of it is read from the channel meanwhile: the pair holds what it can, the port the
    // rest.
    QTest::qWait(1500);

    paymentEnd.close();
    pair->stop();
    QTRY_COMPARE(control->stateText(), QStringLiteral("Ожидание порта COM7"));

    QTRY_COMPARE_WITH_TIMEOUT(joined(fromPinPad, false).size() + joined(fromPinPad, true).size(),
                              flood.size(), 10000);
    const qint64 relayed = joined(fromPinPad, false).size();
    QVERIFY2(relayed <= capacity + 1,
             qPrintable(QStringLiteral("%1 bytes counted as relayed, the pair holds %2")
                            .arg(relayed)
                            .arg(capacity)));
    QCOMPARE(control->bytesFromPinPad(), relayed);
}

// A call that waited out the driver's time-out of over a second tells the link is lost at once.
void tst_RelayControl::lostLinkCountedAtOnce()
{
    makeControl();
    control->start();
    vexa_link_timeout(1200);
    vexa_clear_call_log();
    vexa_set_reachable(0);

    QTRY_COMPARE_WITH_TIMEOUT(control->stateText(), QStringLiteral("Нет связи с ККТ"), 10000);

    // The one that failed, and perhaps one already past the link's check when it went.
    const qsizetype reads = vexaCallLog().count(QStringLiteral("read(1024)"));
    QVERIFY2(reads <= 2, qPrintable(vexaCallLog().join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(tst_RelayControl)
#include "tst_relaycontrol.moc"
