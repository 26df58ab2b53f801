#include "pinpadport.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <algorithm>
#include <exception>

namespace {

const int pollInterval = 50; // ms, the pace with no traffic
const int firstFollowUp = 2; // ms, the first quick read after traffic; doubles up to the pace
const int readSize = 1024;
// Bytes read but not yet done with at the virtual port, past which reading slows to the pace.
const qint64 undeliveredLimit = 64 * 1024;
// Failed channel calls in a row, over at least this long, mean the register's link is lost.
const int lostLinkFailures = 3;
const int lostLinkMillis = 1000;

} // namespace

PinPadPort::PinPadPort(QObject *parent)
    : QThread(parent)
{
}

PinPadPort::~PinPadPort()
{
    endRun();
}

void PinPadPort::setChannel(PinPadChannel *channel)
{
    QMutexLocker locker(&mutex);
    this->channel = channel;
}

void PinPadPort::setFixedPoll(bool fixed)
{
    QMutexLocker locker(&mutex);
    fixedPoll = fixed;
}

bool PinPadPort::open()
{
    QMutexLocker locker(&mutex);
    running = false;
    if (!channel)
        return true;
    try {
        if (channel->open() < 0)
            return false;
    } catch (const std::exception &) {
        return false;
    }
    running = true;
    undelivered = 0;
    failuresInRow = 0;
    linkLostReported = false;
    return true;
}

void PinPadPort::close()
{
    QMutexLocker locker(&mutex);
    // Cleared first, so that a failing close still stops reading.
    stopRunning();
    if (channel)
        channel->close();
}

void PinPadPort::endRun()
{
    {
        QMutexLocker locker(&mutex);
        stopRunning();
    }
    wait();
}

void PinPadPort::stopRunning()
{
    running = false;
    wakeUp.wakeAll();
}

void PinPadPort::write(const QByteArray &data)
{
    QMutexLocker locker(&mutex);
    if (!channel)
        return;
    bool written = false;
    try {
        written = channel->write(data.constData(), int(data.size())) >= 0;
    } catch (const std::exception &) {
        // A failed write must not stop the relay.
    }
    noteCall(written);
    // The answer is read soon whether or not the write went through.
    readRequested = true;
    wakeUp.wakeAll();
}

void PinPadPort::delivered(qint64 bytes)
{
    QMutexLocker locker(&mutex);
    const bool wasHeld = undelivered >= undeliveredLimit;
    undelivered = std::max<qint64>(0, undelivered - bytes);
    if (wasHeld && undelivered < undeliveredLimit) {
        readRequested = true;
        wakeUp.wakeAll();
    }
}

void PinPadPort::noteCall(bool succeeded)
{
    if (succeeded) {
        failuresInRow = 0;
        return;
    }
    if (failuresInRow++ == 0)
        failingSince.start();
    if (!linkLostReported && failuresInRow >= lostLinkFailures
        && failingSince.elapsed() >= lostLinkMillis) {
        linkLostReported = true;
        emit linkLost();
    }
}

void PinPadPort::waitBeforeRead(int delay)
{
    const QDeadlineTimer deadline(delay, Qt::PreciseTimer);
    while (running && !deadline.hasExpired()) {
        if (readRequested && !fixedPoll)
            return;
        wakeUp.wait(&mutex, deadline);
    }
}

void PinPadPort::run()
{
    QByteArray buffer;
    int delay = pollInterval;
    QMutexLocker locker(&mutex);
    while (running) {
        waitBeforeRead(fixedPoll ? pollInterval : delay);
        if (!running)
            break;
        if (readRequested) {
            readRequested = false;
            delay = 0;
        }
        delay = channel ? readOnce(buffer, delay) : pollInterval;
        if (delay == 0) {
            // A read due at once must not keep a waiting write out: let it take the lock.
            locker.unlock();
            yieldCurrentThread();
            locker.relock();
        }
    }
}

int PinPadPort::readOnce(QByteArray &buffer, int delay)
{
    int count = -1;
    try {
        buffer.resize(readSize);
        // A driver that claims more than it was given room for passes on only the buffer.
        count = std::min(channel->read(buffer.data(), readSize), readSize);
        if (count > 0) {
            buffer.resize(count);
            undelivered += count;
            emit dataReaded(buffer);
        }
    } catch (const std::exception &) {
        // A failed read must not end the relay; the next pass reads again.
    }
    noteCall(count >= 0);
    if (undelivered >= undeliveredLimit)
        return pollInterval;
    if (count == readSize)
        return 0;
    if (count > 0 || delay == 0)
        return firstFollowUp;
    return std::min(2 * delay, pollInterval);
}
