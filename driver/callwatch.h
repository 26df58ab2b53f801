#pragma once

#include "ivexa.h"

#include <QMutex>
#include <QWaitCondition>
#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>

class QThread;

// Times every call into a driver object. A closed driver may hang in a call for good, and
// nothing inside the process can end that call; what the watch can do is tell, from a thread of
// its own, that a call has not come back within a limit, so that the process ends itself and is
// started again.
//
//     CallWatch calls;
//     IVexa *watched = calls.watch(object);   // the same calls, each timed; the channels too
//     calls.startWatchdog(30000, [](const CallWatch::Call &call) { ... _exit(...); });
class CallWatch
{
public:
    struct Call
    {
        // The driver's name of the call ("setDeviceEnabled", "read", ...); null when no call is
        // under way.
        const char *name = nullptr;
        qint64 millis = 0;
    };

    CallWatch();
    // Ends the watchdog; the objects handed out by watch() go with the watch.
    ~CallWatch();

    CallWatch(const CallWatch &) = delete;
    CallWatch &operator=(const CallWatch &) = delete;

    // An object that makes the same calls on `object`, each timed, and hands out channels that
    // are timed as well. Null for a null object. Lives as long as the watch.
    IVexa *watch(IVexa *object);

    // The call under way for the longest time, in any thread.
    Call longestCall() const;

    // From now on, `onHang` is called once, from the watchdog's own thread, when a call has been
    // under way for longer than `limitMillis`.
    void startWatchdog(int limitMillis, std::function<void(const Call &)> onHang);

    // Marks one call, from its start to its end.
    class Mark
    {
    public:
        Mark(CallWatch &watch, const char *name);
        ~Mark();

    private:
        CallWatch &watch;
        quint64 serial;
    };

private:
    class WatchedVexa;
    class WatchedChannel;

    mutable QMutex mutex;
    // The calls under way by their start's serial number: the first is the oldest.
    std::map<quint64, std::pair<const char *, qint64>> calls;
    quint64 nextSerial = 0;
    std::unique_ptr<WatchedVexa> watched;

    std::unique_ptr<QThread> watchdog;
    QWaitCondition wake;
    bool ending = false;
};
