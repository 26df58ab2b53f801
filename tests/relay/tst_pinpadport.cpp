#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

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
        note(QStringLiteral("write ") + QString::fromLatin1(QByteArray(data, size).toHex()));
        {
            QMutexLocker locker(&lock);
            written << QByteArray(data, size);
        }
        if (failWrite)
            throw std::runtime_error("write failed");
        return size;
    }

    int read(char *buffer, int size) override
    {
        const Call call(*this);
        if (holdReads) {
            readEntered.release();
            readAllowed.acquire();
        }
        QMutexLocker locker(&lock);
        ++reads;
        if (closed)
            ++readsAfterClose;
        if (size != 1024)
            badReadSize = size;
        if (script.isEmpty()) {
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

    std::atomic<bool> overlapped{false};
    std::atomic<int> badReadSize{0};
    std::atomic<int> active{0};

private:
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
    void writeWaitsForRead();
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
    port->setChannel(channel.get());

    port->write(data);
    port->write(data); // the lock was given back either way

    QCOMPARE(channel->writes(), (QByteArrayList{data, data}));
}

void tst_PinPadPort::writeWaitsForRead()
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

    std::unique_ptr<QThread> releaser(QThread::create([this] {
        QThread::msleep(100);
        channel->allowRead();
    }));
    releaser->start();
    port->write("\x20"); // the read is in progress
    QVERIFY(releaser->wait(5000));

    const QStringList expected{"close", "open", "read 1", "emit 10", "write 20"};
    QCOMPARE(channel->journalSoFar().mid(0, expected.size()), expected);

    channel->holdReads = false;
    channel->allowRead();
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

    // The lock is free again: a block from the virtual port still gets through.
    port->write("\x42");
    QCOMPARE(channel->writes(), QByteArrayList{"\x42"});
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

    // Polling stops all the same, and the lock is not left held.
    QVERIFY(port->wait(5000));
    QVERIFY(channel->readCountAfterClose() <= 1);
    port->write("\x42");
    QCOMPARE(channel->writes(), QByteArrayList{"\x42"});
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
