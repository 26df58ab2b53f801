#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

#include "ivexa.h"

// The relay's end on the register's pinpad. The thread reads the driver's channel and emits
// what it reads; blocks from the virtual port go to the channel through write().
// One lock makes every call on the channel exclusive between the GUI thread and the reader.
//
// Pacing: with no traffic the channel is read every 50 ms. A write wakes the reader at once,
// and after a write or a read that gave bytes the next reads come quickly (2, 4, 8, 16, 32 ms
// apart) before returning to the 50 ms pace; a read that fills the whole buffer is followed by
// another at once. With setFixedPoll(true) every read waits the full 50 ms, as a register that
// cannot bear faster polling needs.
//
// The virtual port may take bytes slower than the channel gives them: once 64 KB that were read
// are not yet reported done through delivered(), the channel is read at the idle pace only, so
// that what waits for the port cannot grow without bound.
//
// A channel call that throws or returns a negative count has failed. When the calls keep
// failing for a second or more, with no success between, linkLost is emitted, once a run.
//
// setChannel(), setFixedPoll(), open(), close(), endRun() and write() belong to the thread that
// owns the object (the GUI thread). dataReaded and linkLost are emitted with the lock held,
// dataReaded from the reading thread and linkLost from whichever thread made the failing call:
// connect them queued, never to a receiver that calls back into this object directly.
class PinPadPort : public QThread
{
    Q_OBJECT

public:
    explicit PinPadPort(QObject *parent = nullptr);
    // Ends a run still in progress (endRun()); the channel is not touched.
    ~PinPadPort() override;

    // The channel belongs to the driver; the previous one is not closed.
    void setChannel(PinPadChannel *channel);

    // The fixed 50 ms beat instead of reading when bytes are due; set it before a run starts.
    void setFixedPoll(bool fixed);

    // Opens the channel and lets the next run read it. With no channel set there is nothing
    // to read: the worker stays closed and a thread started next ends at once. Returns false,
    // leaving the worker closed as well, when the channel's open fails.
    bool open();

    // Stops reading and closes the channel, if any. Does not wait for the thread, which is
    // woken and leaves its loop after the channel call in progress, if any. A failing channel
    // close reaches the caller; reading has stopped all the same.
    void close();

    // The one way to end a run: clears the running flag, wakes the waiting reader and waits
    // until it has left its loop. On return no run is in progress, the lock is free and no
    // channel call is under way, so a new run may start or the driver may be released. Never
    // cuts a channel call short. Does not close the channel.
    void endRun();

public slots:
    void write(const QByteArray &data);
    // This many of the bytes emitted are done with at the virtual port's end.
    void delivered(qint64 bytes);

signals:
    void dataReaded(const QByteArray &data);
    void linkLost();
    void log(QtMsgType type, const QString &msg);

protected:
    void run() override;

private:
    // Waits, with the lock held on entry and on return, until `delay` ms have passed, the run
    // ends, or (unless the beat is fixed) a write asks for a read.
    void waitBeforeRead(int delay);
    // One read of the channel, emitting what it gave; returns the delay before the next one,
    // given the delay that came before this one.
    int readOnce(QByteArray &buffer, int delay);
    void stopRunning();
    // Counts a channel call's outcome toward a lost link; with the lock held.
    void noteCall(bool succeeded);

    // Written under the lock, read by the reader with it.
    std::atomic<bool> running{false};
    bool readRequested = false;
    bool fixedPoll = false;
    PinPadChannel *channel = nullptr;
    qint64 undelivered = 0;
    int failuresInRow = 0;
    QElapsedTimer failingSince;
    bool linkLostReported = false;
    QMutex mutex;
    QWaitCondition wakeUp;
};
