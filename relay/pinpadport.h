#pragma once

#include <QByteArray>
#include <QMutex>
#include <QThread>

#include <atomic>

#include "ivexa.h"

// The relay's end on the register's pinpad. The thread polls the driver's channel every 50 ms
// and emits what it reads; blocks from the virtual port go to the channel through write().
// One lock makes every call on the channel exclusive between the GUI thread and the poller.
//
// setChannel(), open(), close(), endRun() and write() belong to the thread that owns the
// object (the GUI thread). dataReaded is emitted from the polling thread with the lock held:
// connect it queued (the default for a receiver in another thread), never to a receiver that
// calls back into this object directly.
class PinPadPort : public QThread
{
    Q_OBJECT

public:
    explicit PinPadPort(QObject *parent = nullptr);
    // Ends a run still in progress (endRun()); the channel is not touched.
    ~PinPadPort() override;

    // The channel belongs to the driver; the previous one is not closed.
    void setChannel(PinPadChannel *channel);

    // Opens the channel and lets the next run poll it. With no channel set there is nothing
    // to poll: the worker stays closed and a thread started next ends at once. A failing
    // channel open is ignored.
    void open();

    // Stops polling and closes the channel, if any. Does not wait for the thread, which
    // leaves its loop after the pass in progress. A failing channel close reaches the caller;
    // polling has stopped all the same.
    void close();

    // The one way to end a run: clears the running flag and waits until the polling thread
    // has left its loop. On return no run is in progress, the lock is free and no channel call
    // is under way, so a new run may start or the driver may be released. Never cuts a pass
    // short: a pass that had already checked the flag still reads once more, so this takes
    // up to about two passes. Does not close the channel.
    void endRun();

public slots:
    void write(const QByteArray &data);

signals:
    void dataReaded(const QByteArray &data);
    void log(QtMsgType type, const QString &msg);

protected:
    void run() override;

private:
    // Written under the lock, read by the poller once per pass without it.
    std::atomic<bool> running{false};
    PinPadChannel *channel = nullptr;
    QMutex mutex;
};
