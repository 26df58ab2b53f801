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
// cost (reads take at most a quarter of the register's time), no more than once a millisecond,
// and never slower than the idle pace; a read that failed (it may have waited out the link's
// time-out) does not count as the cost. A write asks for a read as soon as the register's share
// allows; a read that fills the whole buffer is followed by another at once. With
// setFixedPoll(true) every read waits the full 50 ms, as a register that cannot bear faster
// polling needs.
//
// The virtual port may take bytes slower than the channel gives them: once 64 KB that were read
// are not yet reported done through delivered(), reading stops until they are.
//
// A channel call that throws or returns a negative count has failed. The link counts as lost
// when a failed call took a second or more (it waited out the driver's time-out), or when calls
// keep failing for a second, three or more in a row with no success between: linkLost is
// emitted, the channel is closed and let go, blocks still waiting are dropped, and the thread
// brings the register back with the reconnect function (setReconnect()) after 2 s, then after
// waits doubling up to 10 s, until it succeeds (linkRestored) or the run ends. Each failed
// attempt emits reconnectFailed with its text. What the channel brought back still holds from
// before the loss is read and dropped (staleDropped).
//
// Every block handed to write() comes out exactly once: through dataWritten when the channel
// took it, else through dataDropped (its write failed, the link was lost, or no run took it).
// endRun() gives the blocks still waiting a bounded while to go and drops the rest.
//
// setChannel(), setFixedPoll(), setHotWindow(), setReconnect(), open(), awaitLink(), close()
// and endRun() belong to the thread that owns the object and are called with no run in
// progress, except endRun() and close(), which end it. write() and delivered() may be called
// at any time; they never wait for a channel call. The
// signals come from the reading thread, except dataDropped for a block that no run took and
// for those endRun() drops, which come from the caller: connect them queued, or auto.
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

    // The one way to end a run: wakes the thread, lets it write the blocks still waiting for
    // up to `drainMillis`, and waits until it has left its loop; the blocks it did not write
    // are dropped (dataDropped, before return). On return no run is in progress and no driver
    // call is under way, so a new run may start or the driver may be released. Never cuts a
    // driver call short. Does not close the channel.
    void endRun(int drainMillis = 0);
    // endRun() that waits no longer than the drain and a second: a thread then still held in a
    // driver call (a register that stopped answering) is left to leave by itself, and endRun()
    // or close() waits for it later; the blocks still waiting are dropped at once all the same,
    // so that the caller can tell the run's end before that wait. Returns whether the run has
    // ended.
    bool endRunWithin(int drainMillis);

    // The text for a channel whose open failed.
    static QString openFailureText();

public slots:
    // Queues the block for the channel; with no run in progress, or while the link is lost,
    // it is dropped at once.
    void write(const QByteArray &data);
    // This many of the bytes emitted are done with at the virtual port's end: passed on, or
    // dropped there.
    void delivered(qint64 bytes);

signals:
    void dataReaded(const QByteArray &data);
    // A block handed to write() that the channel took whole.
    void dataWritten(const QByteArray &data);
    // A block handed to write() that did not reach the channel.
    void dataDropped(const QByteArray &data);
    void linkLost();
    // Bytes a channel brought back still held from before the loss; not passed on.
    void staleDropped(const QByteArray &data);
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
    void dropStaleAnswers(PinPadChannel *restored);
    // Counts a channel call's outcome, and what it cost in ns, toward a lost link; with the
    // lock held.
    void noteCall(bool succeeded, qint64 cost);
    bool linkFoundLost() const;
    void dropLink(Locker &locker);
    // The shortest time between the starts of two reads while hot.
    qint64 hotPeriod() const;
    void requestRead();

    QMutex mutex;
    QWaitCondition wakeUp;
    QElapsedTimer clock;

    // All under the lock.
    std::atomic<bool> running{false};
    // endRun() is under way: the thread writes what waits until `endAt`, then leaves.
    bool ending = false;
    qint64 endAt = 0;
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
