#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "pinpadport.h"

// A pinpad channel that plays a script of read results and records what it is asked to do.
// It also notices two calls on it at the same time, which the worker's lock must prevent.
class ScriptedChannel : public PinPadChannel
{
public:
    // One read: hand over bytes (up to the size asked; the rest waits for the next read),
    // return a bare count, or throw.
    struct Step
    {
        QByteArray bytes;
        int count = 0;
        bool throws = false;
    };
    static Step bytes(const QByteArray &data) { return {data, int(data.size()), false}; }
    // Hands over the bytes but claims `count` of them.
    static Step overstated(const QByteArray &data, int count) { return {data, count, false}; }
    static Step result(int count) { return {{}, count, false}; }
    static Step failure() { return {{}, 0, true}; }

    // Set before the channel is used.
    QList<Step> script;
    bool endless = false; // once the script is done, every read gives one byte instead of none
    std::atomic<bool> holdReads{
        false}; // each read announces readEntered, then waits for allowRead()
    bool failOpen = false;
    bool failClose = false;
    bool failWrite = false;
    // Once the script is done, every read fails: by returning -1, or by throwing.
    std::atomic<int> failingReads{0};
    enum { ReadsReturnNegative = 1, ReadsThrow = 2 };
    QByteArray answerToWrite; // queued for reading after each write
    std::atomic<int> readCostMicros{0}; // each read takes this long
    std::atomic<int> writeCostMillis{0}; // each write takes this long
    QSemaphore readEntered;

    int open() override
    {
        const Call call(*this);
        note(QStringLiteral("open"));
        if (failOpen)
            throw std::runtime_error("open failed");
        closed = false;
        return 0;
    }

    int close() override
    {
        const Call call(*this);
        note(QStringLiteral("close"));
        closed = true;
        if (failClose)
            throw std::runtime_error("close failed");
        return 0;
    }

    int write(const char *data, int size) override
    {
        const Call call(*this);
        if (writeCostMillis > 0)
            QThread::msleep(writeCostMillis);
        note(QStringLiteral("write ") + QString::fromLatin1(QByteArray(data, size).toHex()));
        {
            QMutexLocker locker(&lock);
            written << QByteArray(data, size);
            writeTimes << clock.nsecsElapsed();
            if (!answerToWrite.isEmpty())
                script << bytes(answerToWrite);
        }
        if (failWrite)
            throw std::runtime_error("write failed");
        return size;
    }

    int read(char *buffer, int size) override
    {
        const Call call(*this);
        if (readCostMicros > 0)
            QThread::usleep(readCostMicros);
        if (holdReads) {
            readEntered.release();
            readAllowed.acquire();
        }
        QMutexLocker locker(&lock);
        ++reads;
        readTimes << clock.nsecsElapsed();
        if (closed)
            ++readsAfterClose;
        if (size != 1024)
            badReadSize = size;
        if (script.isEmpty()) {
            if (failingReads == ReadsThrow)
                throw std::runtime_error("read failed");
            if (failingReads == ReadsReturnNegative)
                return -1;
            if (!endless)
                return 0;
            buffer[0] = 'x';
            return 1;
        }
        const Step step = script.takeFirst();
        if (step.throws) {
            journal << QStringLiteral("read throws");
            throw std::runtime_error("read failed");
        }
        if (step.bytes.isEmpty()) {
            journal << QStringLiteral("read %1").arg(step.count);
            return step.count;
        }
        const int count = qMin(size, int(step.bytes.size()));
        std::memcpy(buffer, step.bytes.constData(), count);
        if (count < step.bytes.size())
            script.prepend(bytes(step.bytes.mid(count)));
        journal << QStringLiteral("read %1").arg(count);
        if (step.count > step.bytes.size())
            return step.count;
        lastAnswerRead = clock.nsecsElapsed();
        return count;
    }

    void allowRead() { readAllowed.release(); }

    void note(const QString &entry)
    {
        QMutexLocker locker(&lock);
        journal << entry;
    }

    QStringList journalSoFar()
    {
        QMutexLocker locker(&lock);
        return journal;
    }

    QByteArrayList writes()
    {
        QMutexLocker locker(&lock);
        return written;
    }

    int readCount()
    {
        QMutexLocker locker(&lock);
        return reads;
    }

    int readCountAfterClose()
    {
        QMutexLocker locker(&lock);
        return readsAfterClose;
    }

    // When each read began, in ms on the channel's clock.
    QList<double> readStarts()
    {
        QMutexLocker locker(&lock);
        QList<double> millis;
        for (const qint64 ns : readTimes)
            millis << ns / 1e6;
        return millis;
    }

    // From the last write to the end of the last read that handed over bytes, in ms.
    double answerDelay()
    {
        QMutexLocker locker(&lock);
        return (lastAnswerRead - writeTimes.last()) / 1e6;
    }

    double now() const { return clock.nsecsElapsed() / 1e6; }

    std::atomic<bool> overlapped{false};
    std::atomic<int> badReadSize{0};
    std::atomic<int> active{0};

private:
    static QElapsedTimer started()
    {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }

    struct Call
    {
        explicit Call(ScriptedChannel &channel)
            : channel(channel)
        {
            if (++channel.active > 1)
                channel.overlapped = true;
        }
        ~Call() { --channel.active; }
        ScriptedChannel &channel;
    };

    QMutex lock;
    QStringList journal;
    QByteArrayList written;
    int reads = 0;
    int readsAfterClose = 0;
    QElapsedTimer clock = started();
    QList<qint64> readTimes;
    QList<qint64> writeTimes;
    qint64 lastAnswerRead = 0;
    bool closed = true;
    QSemaphore readAllowed;
};

// Receives the worker's blocks in the test's thread, the way the virtual port end does.
class BlockSink : public QObject
{
    Q_OBJECT
signals:
    void received(const QByteArray &data);
};

class tst_PinPadPort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reads_data();
    void reads();
    void writes_data();
    void writes();
    void writesOnlyWhileRunning();
    void endRunGivesQueueItsChance_data();
    void endRunGivesQueueItsChance();
    void writeNeverWaitsForChannel();
    void answerSoonAfterWrite();
    void hotThenIdlePace_data();
    void hotThenIdlePace();
    void readCostBoundsPace();
    void endRunWhileWaiting_data();
    void endRunWhileWaiting();
    void slowPortHoldsReading();
    void linkLost_data();
    void linkLost();
    void closeEndsRun();
    void endRunWaitsForChannelCall();
    void restartAfterClose();
    void failingOpen();
    void failingClose();
    void noChannel();
    void destroyWhileRunning();

private:
    // Start's order: channel, close, end the previous run, open, start.
    void startRun(PinPadChannel *newChannel);

    std::unique_ptr<ScriptedChannel> channel;
    std::unique_ptr<PinPadPort> port;
    std::unique_ptr<BlockSink> sink;
    std::unique_ptr<QSignalSpy> received;
};

void tst_PinPadPort::init()
{
    channel = std::make_unique<ScriptedChannel>();
    port = std::make_unique<PinPadPort>();
    sink = std::make_unique<BlockSink>();
    connect(port.get(), &PinPadPort::dataReaded, sink.get(), &BlockSink::received);
    received = std::make_unique<QSignalSpy>(sink.get(), &BlockSink::received);
}

void tst_PinPadPort::cleanup()
{
    // Frees a read still held by a test that failed half way.
    channel->holdReads = false;
    channel->allowRead();
    port.reset();
    QVERIFY2(!channel->overlapped, "two calls on the channel at once");
    QCOMPARE(channel->badReadSize.load(), 0);
    received.reset();
    sink.reset();
    channel.reset();
}

void tst_PinPadPort::startRun(PinPadChannel *newChannel)
{
    port->setChannel(newChannel);
    port->close();
    port->endRun();
    port->open();
    port->start();
}

static QByteArrayList blocks(const QSignalSpy &spy)
{
    QByteArrayList list;
    for (const QList<QVariant> &arguments : spy)
        list << arguments.at(0).toByteArray();
    return list;
}

static QByteArray pattern(int size, char first)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(first + i);
    return bytes;
}

void tst_PinPadPort::reads_data()
{
    using Step = ScriptedChannel::Step;
    QTest::addColumn<QList<Step>>("script");
    QTest::addColumn<QByteArrayList>("expected");

    const QByteArray full = pattern(1024, 0);
    const QByteArray more = pattern(1500, 7);
    QTest::newRow("1024 bytes in one block")
        << QList<Step>{ScriptedChannel::bytes(full)} << QByteArrayList{full};
    QTest::newRow("past 1024 bytes in the next block")
        << QList<Step>{ScriptedChannel::bytes(more)}
        << QByteArrayList{more.left(1024), more.mid(1024)};
    QTest::newRow("count 0 emits nothing")
        << QList<Step>{ScriptedChannel::result(0), ScriptedChannel::bytes("\x01")}
        << QByteArrayList{"\x01"};
    QTest::newRow("count -1 emits nothing")
        << QList<Step>{ScriptedChannel::result(-1), ScriptedChannel::bytes("\x02")}
        << QByteArrayList{"\x02"};
    QTest::newRow("throwing read is dropped")
        << QList<Step>{ScriptedChannel::failure(), ScriptedChannel::failure(),
                       ScriptedChannel::bytes("\x03\x04")}
        << QByteArrayList{"\x03\x04"};
    QTest::newRow("count past the buffer gives the buffer only")
        << QList<Step>{ScriptedChannel::overstated(full, 5000), ScriptedChannel::bytes("\x05")}
        << QByteArrayList{full, "\x05"};
    QTest::newRow("blocks in order")
        << QList<Step>{ScriptedChannel::bytes("\x10"), ScriptedChannel::result(0),
                       ScriptedChannel::bytes("\x20\x21")}
        << QByteArrayList{"\x10", "\x20\x21"};
}

void tst_PinPadPort::reads()
{
    QFETCH(QList<ScriptedChannel::Step>, script);
    QFETCH(QByteArrayList, expected);

    channel->script = script;
    startRun(channel.get());

    QTRY_VERIFY(channel->readCount() > script.size() + 1);
    QTRY_COMPARE(blocks(*received), expected);
    QVERIFY(port->isRunning());
}

void tst_PinPadPort::writes_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("channelThrows");

    QTest::newRow("empty block") << QByteArray() << false;
    QTest::newRow("one byte") << QByteArray("\x00", 1) << false;
    QTest::newRow("block past the read size") << pattern(5000, 1) << false;
    QTest::newRow("throwing write is dropped") << QByteArray("\x05") << true;
}

void tst_PinPadPort::writes()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, channelThrows);

    channel->failWrite = channelThrows;
    QSignalSpy written(port.get(), &PinPadPort::dataWritten);
    startRun(channel.get());

    port->write(data);
    port->write(data); // the first one's failure does not keep the second out

    QTRY_COMPARE(channel->writes(), (QByteArrayList{data, data}));
    // Only blocks the channel took count as written.
    QTRY_COMPARE(written.count(), channelThrows ? 0 : 2);
    if (!channelThrows)
        QCOMPARE(written.first().first().toByteArray(), data);
}

// Blocks with no run to take them are dropped at once, and said to be.
void tst_PinPadPort::writesOnlyWhileRunning()
{
    QSignalSpy dropped(port.get(), &PinPadPort::dataDropped);
    port->setChannel(channel.get());
    port->write("\x01"); // before the run: nowhere to go
    startRun(channel.get());
    port->write("\x02");
    QTRY_COMPARE(channel->writes(), QByteArrayList{"\x02"});
    port->close();
    port->write("\x03"); // after Stop
    QTest::qWait(50);
    QCOMPARE(channel->writes(), QByteArrayList{"\x02"});
    QCOMPARE(blocks(dropped), (QByteArrayList{"\x01", "\x03"}));
}

void tst_PinPadPort::endRunGivesQueueItsChance_data()
{
    QTest::addColumn<int>("drainMillis");
    QTest::addColumn<int>("writeCostMillis");
    QTest::newRow("no wait: all dropped but the one under way") << 0 << 100;
    QTest::newRow("room for all") << 2000 << 20;
    QTest::newRow("room for some") << 500 << 200;
}

// At the end of a run the blocks still waiting for a slow channel get a bounded while to go;
// each block then comes out once, written or dropped, in order.
void tst_PinPadPort::endRunGivesQueueItsChance()
{
    QFETCH(int, drainMillis);
    QFETCH(int, writeCostMillis);
    QSignalSpy written(port.get(), &PinPadPort::dataWritten);
    QSignalSpy dropped(port.get(), &PinPadPort::dataDropped);
    channel->writeCostMillis = writeCostMillis;
    startRun(channel.get());
    QByteArrayList sent;
    for (int i = 0; i < 8; ++i) {
        sent << QByteArray::number(i);
        port->write(sent.last());
    }
    QTRY_VERIFY(!channel->writes().isEmpty());

    port->endRun(drainMillis);

    QTRY_COMPARE(written.count() + dropped.count(), sent.size());
    QCOMPARE(blocks(written), channel->writes());
    QCOMPARE(blocks(written) + blocks(dropped), sent);
    if (drainMillis == 0)
        QVERIFY(written.count() <= 2); // the one that ended, and the one under way then
    else if (drainMillis >= 8 * writeCostMillis * 2)
        QCOMPARE(dropped.count(), 0);
    else
        QVERIFY(written.count() > 1 && dropped.count() > 0);
}

// A block handed over while a read is under way is queued: the caller goes on at once, and the
// block reaches the channel after the read, in order with the blocks before and after it.
void tst_PinPadPort::writeNeverWaitsForChannel()
{
    channel->script = {ScriptedChannel::bytes("\x10")};
    channel->holdReads = true;
    connect(
        port.get(), &PinPadPort::dataReaded, port.get(),
        [this](const QByteArray &data) {
            channel->note(QStringLiteral("emit ") + QString::fromLatin1(data.toHex()));
        },
        Qt::DirectConnection);
    startRun(channel.get());
    QVERIFY(channel->readEntered.tryAcquire(1, 5000));

    port->write("\x20"); // the read is still held: this returns all the same
    port->write("\x21");
    QCOMPARE(channel->writes(), QByteArrayList());

    channel->holdReads = false;
    channel->allowRead();
    QTRY_COMPARE(channel->writes(), (QByteArrayList{"\x20", "\x21"}));
    const QStringList expected{"close", "open", "read 1", "emit 10", "write 20", "write 21"};
    QCOMPARE(channel->journalSoFar().mid(0, expected.size()), expected);
}

static double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

static QList<double> gaps(const QList<double> &times)
{
    QList<double> list;
    for (qsizetype i = 1; i < times.size(); ++i)
        list << times.at(i) - times.at(i - 1);
    return list;
}

// A long answer is ready as soon as the request is written: read when due, it is all through
// long before the fixed beat's three 50 ms waits are over, and cut only at the buffer's size.
void tst_PinPadPort::answerSoonAfterWrite()
{
    const QByteArray answer = pattern(3000, 3);
    const QByteArrayList expected{answer.left(1024), answer.mid(1024, 1024), answer.mid(2048)};
    channel->answerToWrite = answer;
    QMap<bool, double> delay;
    for (const bool fixed : {true, false}) {
        port->setFixedPoll(fixed);
        startRun(channel.get());
        QList<double> delays;
        for (int i = 0; i < 5; ++i) {
            received->clear();
            port->write("?");
            QTRY_COMPARE(blocks(*received), expected);
            delays << channel->answerDelay();
        }
        port->close();
        port->endRun();
        delay[fixed] = median(delays);
    }
    QVERIFY2(delay[false] * 5 < delay[true],
             qPrintable(QStringLiteral("%1 ms when due, %2 ms on the fixed beat")
                            .arg(delay[false])
                            .arg(delay[true])));
}

// The read starts (ms) that fall in [from, to).
static QList<double> startsBetween(const QList<double> &starts, double from, double to)
{
    QList<double> list;
    for (const double start : starts) {
        if (start >= from && start < to)
            list << start;
    }
    return list;
}

void tst_PinPadPort::hotThenIdlePace_data()
{
    QTest::addColumn<bool>("fixed");
    QTest::newRow("read when due") << false;
    QTest::newRow("fixed beat") << true;
}

// After a block the reads come often, never closer than a millisecond, for the hot window;
// then they return to the idle pace of the fixed beat. On the fixed beat a block changes
// nothing.
void tst_PinPadPort::hotThenIdlePace()
{
    QFETCH(bool, fixed);
    const double window = 400;
    port->setFixedPoll(fixed);
    port->setHotWindow(int(window));
    startRun(channel.get());
    QTRY_VERIFY(channel->readCount() >= 2);
    const double written = channel->now();
    port->write("?");
    QTest::qWait(int(window) + 600);
    port->close();

    const QList<double> starts = channel->readStarts();
    const QList<double> hot = gaps(startsBetween(starts, written + 20, written + window - 20));
    const QList<double> idle = gaps(startsBetween(starts, written + window + 100, 1e12));
    QVERIFY2(idle.size() >= 5, qPrintable(QString::number(idle.size())));
    for (const double gap : idle)
        QVERIFY2(gap >= 45, qPrintable(QStringLiteral("idle reads %1 ms apart").arg(gap)));
    if (fixed) {
        for (const double gap : hot)
            QVERIFY2(gap >= 45, qPrintable(QStringLiteral("reads %1 ms apart").arg(gap)));
        return;
    }
    for (const double gap : hot)
        QVERIFY2(gap >= 0.9, qPrintable(QStringLiteral("hot reads %1 ms apart").arg(gap)));
    QVERIFY2(median(hot) * 10 < median(idle),
             qPrintable(QStringLiteral("hot reads %1 ms apart, idle %2 ms")
                            .arg(median(hot))
                            .arg(median(idle))));
}

// While hot, reads take at most a quarter of the register's time: a read that costs 3 ms is
// not repeated within 12 ms.
void tst_PinPadPort::readCostBoundsPace()
{
    channel->readCostMicros = 3000;
    startRun(channel.get());
    QTRY_VERIFY(channel->readCount() >= 2);
    const double written = channel->now();
    port->write("?");
    QTest::qWait(500);
    port->close();

    const QList<double> hot = gaps(startsBetween(channel->readStarts(), written, written + 450));
    QVERIFY2(hot.size() >= 10, qPrintable(QString::number(hot.size())));
    for (const double gap : hot)
        QVERIFY2(gap >= 11.5, qPrintable(QStringLiteral("reads %1 ms apart").arg(gap)));
}

void tst_PinPadPort::endRunWhileWaiting_data()
{
    QTest::addColumn<bool>("fixed");
    QTest::newRow("read when due") << false;
    QTest::newRow("fixed beat") << true;
}

// The worker is woken: it leaves at once, without waiting out its pause or reading again.
void tst_PinPadPort::endRunWhileWaiting()
{
    QFETCH(bool, fixed);
    port->setFixedPoll(fixed);
    startRun(channel.get());
    // Just after an idle read, the next one is some 50 ms away.
    QTRY_VERIFY(channel->readCount() >= 8);
    const int reads = channel->readCount();
    while (channel->readCount() == reads)
        QThread::usleep(100);
    const double ending = channel->now();

    port->endRun();

    const double ended = channel->now();
    QVERIFY(port->isFinished());
    const QList<double> starts = channel->readStarts();
    QVERIFY2(starts.last() < ending,
             qPrintable(
                 QStringLiteral("read at %1 ms, endRun at %2 ms").arg(starts.last()).arg(ending)));
    const double idleGap = median(gaps(starts.mid(starts.size() - 5)));
    QVERIFY2(ended - ending < idleGap / 2,
             qPrintable(QStringLiteral("endRun took %1 ms, idle reads are %2 ms apart")
                            .arg(ended - ending)
                            .arg(idleGap)));
}

// A channel that always has bytes, and a port end that takes none: reading stops at 64 KB
// waiting for the port, writes do not wake it, and it goes on at once when the port has caught
// up.
void tst_PinPadPort::slowPortHoldsReading()
{
    channel->endless = true;
    channel->script = QList<ScriptedChannel::Step>(200, ScriptedChannel::bytes(pattern(1024, 1)));
    startRun(channel.get());
    QTRY_VERIFY(received->count() >= 64);
    QTest::qWait(300);
    const int reads = channel->readCount();
    for (int i = 0; i < 5; ++i) {
        port->write("?");
        QTest::qWait(20);
    }
    QTest::qWait(200);
    QCOMPARE(channel->readCount(), reads);
    QCOMPARE(received->count(), 64);
    QTRY_COMPARE(channel->writes().size(), 5);

    port->delivered(64 * 1024);
    QTRY_COMPARE(received->count(), 2 * 64);
    QTest::qWait(200);
    QCOMPARE(received->count(), 2 * 64);
    port->delivered(64 * 1024);
    QTRY_VERIFY(received->count() >= 2 * 64 + 32);
}

void tst_PinPadPort::linkLost_data()
{
    using Step = ScriptedChannel::Step;
    QTest::addColumn<QList<Step>>("script");
    QTest::addColumn<int>("failingReads");
    QTest::addColumn<int>("readCostMillis");
    QTest::addColumn<bool>("lost");

    QTest::newRow("reads return -1")
        << QList<Step>{} << int(ScriptedChannel::ReadsReturnNegative) << 0 << true;
    QTest::newRow("reads throw") << QList<Step>{} << int(ScriptedChannel::ReadsThrow) << 0 << true;
    QTest::newRow("one read waits out a time-out")
        << QList<Step>{} << int(ScriptedChannel::ReadsReturnNegative) << 1100 << true;
    QList<Step> interrupted;
    for (int i = 0; i < 15; ++i)
        interrupted << ScriptedChannel::result(-1) << ScriptedChannel::failure()
                    << ScriptedChannel::result(0);
    QTest::newRow("a success between failures") << interrupted << 0 << 0 << false;
}

// Calls that keep failing for a second mean the link is lost: said once, the channel is let go
// and no longer read, and the register is brought back from the reading thread 2 s later.
void tst_PinPadPort::linkLost()
{
    QFETCH(QList<ScriptedChannel::Step>, script);
    QFETCH(int, failingReads);
    QFETCH(int, readCostMillis);
    QFETCH(bool, lost);

    // Counted in this thread, as the window receives them.
    int lostCount = 0;
    QStringList attempts;
    connect(
        port.get(), &PinPadPort::linkLost, this, [&lostCount] { ++lostCount; },
        Qt::QueuedConnection);
    connect(
        port.get(), &PinPadPort::reconnectFailed, this,
        [&attempts](const QString &text) { attempts << text; }, Qt::QueuedConnection);
    ScriptedChannel next;
    next.endless = true;
    bool refuse = true;
    QThread *caller = nullptr;
    port->setReconnect([&]() -> PinPadChannel * {
        caller = QThread::currentThread();
        if (refuse) {
            refuse = false;
            throw std::runtime_error("no link");
        }
        return &next;
    });
    QSignalSpy restored(port.get(), &PinPadPort::linkRestored);
    channel->script = script;
    channel->failingReads = failingReads;
    channel->readCostMicros = readCostMillis * 1000;
    const double started = channel->now();
    startRun(channel.get());

    if (!lost) {
        QTRY_VERIFY_WITH_TIMEOUT(channel->readCount() > script.size() + 2, 20000);
        QCOMPARE(lostCount, 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(lostCount, 1, 10000);
    QVERIFY(channel->now() - started >= 1000);
    QTRY_COMPARE(channel->journalSoFar().last(), QStringLiteral("close"));
    const int reads = channel->readCount();
    // A read that waited out the driver's time-out tells at once; quick failures take three.
    QCOMPARE(reads >= 3, readCostMillis < 1000);
    port->write("lost"); // nowhere to go

    // The first attempt fails with its text; the next one, doubled in wait, brings it back.
    QTRY_COMPARE_WITH_TIMEOUT(attempts, QStringList{"no link"}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 10000);
    QCOMPARE(caller, static_cast<QThread *>(port.get()));
    QCOMPARE(next.journalSoFar().mid(0, 2), (QStringList{"close", "open"}));
    QTRY_VERIFY(received->count() >= 1);
    QCOMPARE(channel->readCount(), reads);
    QCOMPARE(lostCount, 1);
    QCOMPARE(channel->writes(), QByteArrayList());
    port->close();
    QCOMPARE(next.journalSoFar().last(), QStringLiteral("close"));
}

void tst_PinPadPort::closeEndsRun()
{
    channel->endless = true;
    startRun(channel.get());
    QTRY_VERIFY(received->count() >= 2);

    port->close();

    // The run ends by itself; only a pass already under way reads once more.
    QTRY_VERIFY(port->isFinished());
    QVERIFY(channel->readCountAfterClose() <= 1);
}

void tst_PinPadPort::endRunWaitsForChannelCall()
{
    channel->holdReads = true;
    startRun(channel.get());
    QVERIFY(channel->readEntered.tryAcquire(1, 5000));

    std::unique_ptr<QThread> releaser(QThread::create([this] {
        QThread::msleep(100);
        channel->holdReads = false;
        channel->allowRead();
    }));
    releaser->start();
    port->endRun();

    QVERIFY(port->isFinished());
    QCOMPARE(channel->active.load(), 0);
    // The held read, and at most the one of a pass that had already checked the flag.
    QVERIFY(channel->readCount() <= 2);
    QVERIFY(releaser->wait(5000));

    // Nothing is left held: the next run still gets a block through.
    startRun(channel.get());
    port->write("\x42");
    QTRY_COMPARE(channel->writes(), QByteArrayList{"\x42"});
}

void tst_PinPadPort::restartAfterClose()
{
    channel->script = {ScriptedChannel::bytes("\x01")};
    startRun(channel.get());
    QTRY_COMPARE(blocks(*received), QByteArrayList{"\x01"});
    port->close();

    // Start again at once, with the driver's next channel; the earlier run may still be in
    // its last pass.
    ScriptedChannel next;
    next.script = {ScriptedChannel::bytes("\x02")};
    startRun(&next);
    QTRY_COMPARE(blocks(*received), (QByteArrayList{"\x01", "\x02"}));
    QVERIFY(port->isRunning());

    port->close();
    port->endRun();
    QVERIFY(!next.overlapped);
    // The earlier run's last pass may already have read from the new channel.
    QStringList calls = next.journalSoFar();
    calls.removeAll(QStringLiteral("read 1"));
    QCOMPARE(calls, (QStringList{"close", "open", "close"}));
    // The first channel was closed once, by the first Stop, and not by setChannel.
    QCOMPARE(channel->journalSoFar(), (QStringList{"close", "open", "read 1", "close"}));
}

void tst_PinPadPort::failingOpen()
{
    channel->failOpen = true;
    startRun(channel.get());

    QVERIFY(port->wait(5000));
    QCOMPARE(channel->readCount(), 0);
}

void tst_PinPadPort::failingClose()
{
    channel->endless = true;
    startRun(channel.get());
    QTRY_VERIFY(received->count() >= 1);

    channel->failClose = true;
    QVERIFY_THROWS_EXCEPTION(std::exception, port->close());

    // Polling stops all the same, and nothing is left held.
    QVERIFY(port->wait(5000));
    QCOMPARE(channel->readCountAfterClose(), 0);
    channel->failClose = false;
    startRun(channel.get());
    port->write("\x42");
    QTRY_COMPARE(channel->writes(), QByteArrayList{"\x42"});
}

void tst_PinPadPort::noChannel()
{
    startRun(nullptr);
    QVERIFY(port->wait(5000));

    port->write("\x01");
    port->close();

    // A channel withdrawn during a run is not polled.
    startRun(channel.get());
    QTRY_VERIFY(channel->readCount() >= 1);
    port->setChannel(nullptr);
    const int reads = channel->readCount();
    QTest::qWait(200);
    QCOMPARE(channel->readCount(), reads);
    QVERIFY(port->isRunning());
    port->endRun();
}

void tst_PinPadPort::destroyWhileRunning()
{
    channel->endless = true;
    startRun(channel.get());
    QTRY_VERIFY(received->count() >= 1);

    port.reset();
    QCOMPARE(channel->active.load(), 0);
}

QTEST_GUILESS_MAIN(tst_PinPadPort)
#include "tst_pinpadport.moc"
