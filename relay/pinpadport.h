#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <limits>

#include "ivexa.h"

// The relay's end on the register's pinpad. While a run is in progress its thread makes every
// call on the driver's channel: it writes the blocks handed to write(), in order and whole, and
// reads the channel, emitting what it reads. The owning thread only queues blocks, so it never
// waits for the register.
//
// Pacing: a block from the virtual port is written at once. With no traffic the channel is
// read every 50 ms. After a block either way the reading stays hot for a while (3 s by default,
// setHotWindow()): reads come as often as the register allows, so that a pinpad's late answer
// is passed on soon after it is ready; a read is repeated no sooner than four times what it
// cost (reads take at most a quarter of the register's time) and no more than once a
// millisecond. A write asks for a read as soon as that allows; a read that fills the whole
// buffer is followed by another at once. With setFixedPoll(true) every read waits the full
// 50 ms, as a register that cannot bear faster polling needs.
//
// The virtual port may take bytes slower than the channel gives them: once 64 KB that were read
// are not yet reported done through delivered(), reading stops until they are.
//
// A channel call that throws or returns a negative count has failed. When the calls keep
// failing for a second or more, with no success between, the link counts as lost: linkLost is
// emitted, the channel is closed and let go, blocks still waiting and those handed over
// meanwhile are dropped (the waiting ones through dataDropped), and the
// thread brings the register back with the reconnect function (setReconnect()) after 2 s, then
// after waits doubling up to 10 s, until it succeeds (linkRestored) or the run ends. Each
// failed attempt emits reconnectFailed with its text.
//
// setChannel(), setFixedPoll(), setHotWindow(), setReconnect(), open(), awaitLink(), close()
// and endRun() belong to the thread that owns the object and are called with no run in
// progress, except endRun() and close(), which end it. write(), delivered() and
// forgetUndelivered() may be called at any time; they never wait for a channel call. The
// signals come from the reading thread: connect them queued.
class PinPadPort : public QThread
{
    Q_OBJECT

public:
    // The register's start-up steps up to handing out its channel, made from the reading thread
    // after a lost link. Throws a std::exception with the failing step's text.
    using Reconnect = std::function<PinPadChannel *()>;

    static constexpr int defaultHotWindow = 3000; // ms

    explicit PinPadPort(QObject *parent = nullptr);
    // Ends a run still in progress (endRun()); the channel is not touched.
    ~PinPadPort() override;

    // The channel belongs to the driver; the previous one is not closed.
    void setChannel(PinPadChannel *channel);

    // The fixed 50 ms beat instead of reading when bytes are due.
    void setFixedPoll(bool fixed);
    // How long reading stays hot after the last block, in ms.
    void setHotWindow(int milliseconds);
    void setReconnect(Reconnect reconnect);

    // Opens the channel and lets the next run read it. With no channel set there is nothing
    // to read: the worker stays closed and a thread started next ends at once. Returns false,
    // leaving the worker closed as well, when the channel's open fails.
    bool open();

    // Lets the next run start with no channel: it brings the register up as after a lost link.
    void awaitLink();

    // Ends the run (endRun()), then closes the channel, if any. A failing channel close reaches
    // the caller; the run has ended all the same.
    void close();

    // The one way to end a run: clears the running flag, wakes the waiting thread and waits
    // until it has left its loop. On return no run is in progress and no driver call is under
    // way, so a new run may start or the driver may be released. Never cuts a driver call
    // short. Does not close the channel.
    void endRun();

    // The text for a channel whose open failed.
    static QString openFailureText();

public slots:
    // Queues the block for the channel; with no run in progress, or while the link is lost,
    // it is dropped.
    void write(const QByteArray &data);
    // This many of the bytes emitted are done with at the virtual port's end.
    void delivered(qint64 bytes);
    // The virtual port closed: whatever it had not yet taken is gone, and counts as done.
    void forgetUndelivered();

signals:
    void dataReaded(const QByteArray &data);
    // A block of this size went to the channel.
    void dataWritten(qint64 bytes);
    // A block handed to write() that did not reach the channel: its write failed, or the link
    // was found lost while it waited.
    void dataDropped(const QByteArray &data);
    void linkLost();
    void linkRestored();
    void reconnectFailed(const QString &text);
    void log(QtMsgType type, const QString &msg);

protected:
    void run() override;

private:
    using Locker = QMutexLocker<QMutex>;

    static constexpr qint64 never = std::numeric_limits<qint64>::max();

    qint64 now() const { return clock.nsecsElapsed(); }
    // Waits, with the lock held on entry and on return, until the clock reaches `wake`
    // (never: until woken).
    void waitUntil(qint64 wake);
    // Channel calls, made with the lock released.
    void writeQueued(Locker &locker);
    void readOnce(Locker &locker, QByteArray &buffer);
    void reconnect(Locker &locker);
    bool openChannel(PinPadChannel *channel);
    // Counts a channel call's outcome toward a lost link; with the lock held.
    void noteCall(bool succeeded);
    void dropLink(Locker &locker);
    // The shortest time between the starts of two reads while hot.
    qint64 hotPeriod() const;
    void requestRead();
    void stopRunning();

    QMutex mutex;
    QWaitCondition wakeUp;
    QElapsedTimer clock;

    // All under the lock.
    std::atomic<bool> running{false};
    bool fixedPoll = false;
    qint64 hotWindow = qint64(defaultHotWindow) * 1000000;
    Reconnect reconnectRegister;
    PinPadChannel *channel = nullptr;
    QList<QByteArray> queue;
    qint64 undelivered = 0;
    // Times in ns of the clock: the next read (-1: none planned until something asks), the
    // start of the last read and its cost, the last block either way, the next attempt to bring
    // a lost link back and the wait before it.
    qint64 nextReadAt = 0;
    qint64 lastReadAt = 0;
    qint64 readCost = 0;
    qint64 lastBlockAt = 0;
    qint64 nextAttemptAt = 0;
    int attemptDelay = 0;
    int failuresInRow = 0;
    qint64 failingSince = 0;
};
