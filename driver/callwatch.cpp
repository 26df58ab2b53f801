/*
 * Wraps a driver object and the channels it hands out so that a call through a wrapper is on
 * record while it runs. A forwarding method makes a Mark, which enters the call's name and start
 * time in the shared map, and the Mark's end takes the entry out again. The watchdog thread and
 * longestCall() read that map's first entry to find the oldest call still running. One mutex
 * guards the map, the serial counter and the ending flag, and it is not held while the driver
 * works.
 */
#include "callwatch.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

using ULMO::Vexa::VexaChar;

namespace {

// How often the watchdog looks at the calls under way, in milliseconds.
constexpr int watchdogTick = 100;

// A monotonic clock's milliseconds.
qint64 nowMillis()
{
    // A timer just started holds the present moment, given here relative to the clock's fixed
    // reference, so values taken in different threads can be subtracted.
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

} // namespace

class CallWatch::WatchedChannel final : public PinPadChannel
{
public:
    WatchedChannel(CallWatch &watch, PinPadChannel *channel)
        : watch(watch)
        , channel(channel)
    {
    }

    int open() override
    {
        // The mark needs a name: an unnamed temporary would be gone before the call began. As a
        // local it outlives the evaluation of the return value.
        const Mark mark(watch, "open");
        return channel->open();
    }
    int close() override
    {
        const Mark mark(watch, "close");
        return channel->close();
    }
    int write(const char *data, int size) override
    {
        const Mark mark(watch, "write");
        return channel->write(data, size);
    }
    int read(char *buffer, int size) override
    {
        // Time spent waiting for data counts too, so the watchdog's limit must exceed the longest
        // wait that is still normal.
        const Mark mark(watch, "read");
        return channel->read(buffer, size);
    }

private:
    CallWatch &watch;
    PinPadChannel *channel;
};

class CallWatch::WatchedVexa final : public IVexa
{
public:
    WatchedVexa(CallWatch &watch, IVexa *object)
        : watch(watch)
        , object(object)
    {
    }

    int setDeviceEnabled(int enabled) override
    {
        const Mark mark(watch, "setDeviceEnabled");
        return object->setDeviceEnabled(enabled);
    }
    int getResultCode(int *code) override
    {
        const Mark mark(watch, "getResultCode");
        return object->getResultCode(code);
    }
    int getResultDescription(VexaChar *buffer, int size) override
    {
        const Mark mark(watch, "getResultDescription");
        return object->getResultDescription(buffer, size);
    }
    int getDetailCode(int *code) override
    {
        const Mark mark(watch, "getDetailCode");
        return object->getDetailCode(code);
    }
    int getDetailDescription(VexaChar *buffer, int size) override
    {
        const Mark mark(watch, "getDetailDescription");
        return object->getDetailDescription(buffer, size);
    }
    int getDeviceSettings(VexaChar *buffer, int size) override
    {
        const Mark mark(watch, "getDeviceSettings");
        return object->getDeviceSettings(buffer, size);
    }
    int setDeviceSettings(const VexaChar *settings) override
    {
        const Mark mark(watch, "setDeviceSettings");
        return object->setDeviceSettings(settings);
    }
    int getDeviceSingleSetting(const VexaChar *name, VexaChar *buffer, int size) override
    {
        const Mark mark(watch, "getDeviceSingleSetting");
        return object->getDeviceSingleSetting(name, buffer, size);
    }
    int setDeviceSingleSetting(const VexaChar *name, const VexaChar *value) override
    {
        const Mark mark(watch, "setDeviceSingleSetting");
        return object->setDeviceSingleSetting(name, value);
    }
    int getDeviceSingleSettingMapping(const VexaChar *name, VexaChar *buffer, int size) override
    {
        const Mark mark(watch, "getDeviceSingleSettingMapping");
        return object->getDeviceSingleSettingMapping(name, buffer, size);
    }
    int applySingleSettings() override
    {
        const Mark mark(watch, "applySingleSettings");
        return object->applySingleSettings();
    }
    int queryDeviceStatus() override
    {
        const Mark mark(watch, "queryDeviceStatus");
        return object->queryDeviceStatus();
    }
    int setPinPadMode(int mode) override
    {
        const Mark mark(watch, "setPinPadMode");
        return object->setPinPadMode(mode);
    }
    int getPinPadChannel(PinPadChannel **channel) override
    {
        // Declared outside the block so that the mark ends with the driver's call, before the
        // wrapping below.
        int result = 0;
        {
            const Mark mark(watch, "getPinPadChannel");
            result = object->getPinPadChannel(channel);
        }
        // The driver hands out its channel objects; each is wrapped once, for as long as the
        // driver object lives.
        if (channel && *channel) {
            // A channel not seen before gets an empty entry, filled below; asking again for the
            // same one returns the same wrapper.
            std::unique_ptr<WatchedChannel> &wrapped = channels[*channel];
            if (!wrapped)
                wrapped = std::make_unique<WatchedChannel>(watch, *channel);
            *channel = wrapped.get();
        }
        return result;
    }

private:
    CallWatch &watch;
    IVexa *object;
    std::map<PinPadChannel *, std::unique_ptr<WatchedChannel>> channels;
};

// Defined here because the unique_ptr members need WatchedVexa as a complete type.
CallWatch::CallWatch() = default;

CallWatch::~CallWatch()
{
    {
        const QMutexLocker lock(&mutex);
        ending = true;
    }
    // Cuts short the watchdog's current wait, which could otherwise last a full tick.
    wake.wakeAll();
    if (watchdog)
        watchdog->wait();
}

IVexa *CallWatch::watch(IVexa *object)
{
    watched = object ? std::make_unique<WatchedVexa>(*this, object) : nullptr;
    return watched.get();
}

CallWatch::Call CallWatch::longestCall() const
{
    const QMutexLocker lock(&mutex);
    if (calls.empty())
        return {};
    // Serials rise with each start, so the first entry is the oldest: with calls begun at 1000 and
    // 1400, at 1500 this gives the first, with 500 ms.
    const auto &oldest = calls.begin()->second;
    return {oldest.first, nowMillis() - oldest.second};
}

void CallWatch::startWatchdog(int limitMillis, std::function<void(const Call &)> onHang)
{
    watchdog.reset(QThread::create([this, limitMillis, onHang = std::move(onHang)] {
        QMutexLocker lock(&mutex);
        while (!ending) {
            // Waiting releases the mutex, which lets marks come and go between looks.
            wake.wait(&mutex, watchdogTick);
            if (ending || calls.empty())
                continue;
            const auto &oldest = calls.begin()->second;
            const Call call{oldest.first, nowMillis() - oldest.second};
            if (call.millis > limitMillis) {
                // The callback runs unlocked, so it may call longestCall() and other threads'
                // calls are not held up.
                lock.unlock();
                onHang(call);
                return;
            }
        }
    }));
    watchdog->start();
}

CallWatch::Mark::Mark(CallWatch &watch, const char *name)
    : watch(watch)
{
    // Serial and start time are taken under one lock, which keeps both in the same order.
    const QMutexLocker lock(&watch.mutex);
    serial = watch.nextSerial++;
    // Only the pointer is stored, so the name must outlive the mark; the wrappers pass string
    // literals.
    watch.calls.emplace(serial, std::make_pair(name, nowMillis()));
}

CallWatch::Mark::~Mark()
{
    const QMutexLocker lock(&watch.mutex);
    // Erased by serial, as two threads may be inside calls of the same name.
    watch.calls.erase(serial);
}
