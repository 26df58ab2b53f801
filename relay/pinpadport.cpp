#include "pinpadport.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

constexpr qint64 msec = 1000000; // ns

const qint64 pollInterval = 50 * msec; // the pace with no traffic
const qint64 shortestPeriod = 1 * msec; // reads while hot never come closer than this
const qint64 costShare = 4; // a read repeats no sooner than this many times its cost
const int readSize = 1024;
// Bytes read but not yet done with at the virtual port, past which reading stops.
const qint64 undeliveredLimit = 64 * 1024;
// Failed channel calls in a row, over at least this long, mean the register's link is lost; so
// does one failed call that took this long.
const int lostLinkFailures = 3;
const qint64 lostLinkTime = 1000 * msec;
// A lost link is brought back after this long, the wait doubling up to the last.
const int firstAttemptMillis = 2000;
const int lastAttemptMillis = 10000;
// At most this many reads empty a channel brought back of what it kept through the loss.
const int staleReadLimit = 64;

// How long past the drain endRunWithin() waits for a channel call under way.
constexpr int lateCallMillis = 1000;

} // namespace

PinPadPort::PinPadPort(QObject *parent)
    : QThread(parent)
{
    clock.start();
}

PinPadPort::~PinPadPort()
{
    endRun();
}

QString PinPadPort::openFailureText()
{
    return tr("Не удалось открыть канал пин-пада");
}

void PinPadPort::setChannel(PinPadChannel *channel)
{
    Locker locker(&mutex);
    this->channel = channel;
}

void PinPadPort::setFixedPoll(bool fixed)
{
    Locker locker(&mutex);
    fixedPoll = fixed;
}

void PinPadPort::setHotWindow(int milliseconds)
{
    Locker locker(&mutex);
    hotWindow = qint64(std::max(0, milliseconds)) * msec;
}

void PinPadPort::setReconnect(Reconnect reconnect)
{
    Locker locker(&mutex);
    reconnectRegister = std::move(reconnect);
}

bool PinPadPort::openChannel(PinPadChannel *channel)
{
    try {
        return channel->open() >= 0;
    } catch (const std::exception &) {
        return false;
    }
}

bool PinPadPort::open()
{
    Locker locker(&mutex);
    running = false;
    if (!channel)
        return true;
    if (!openChannel(channel))
        return false;
    running = true;
    queue.clear();
    undelivered = 0;
    failuresInRow = 0;
    nextReadAt = fixedPoll ? now() + pollInterval : now();
    lastBlockAt = -hotWindow;
    return true;
}

void PinPadPort::awaitLink()
{
    Locker locker(&mutex);
    channel = nullptr;
    queue.clear();
    undelivered = 0;
    failuresInRow = 0;
    attemptDelay = firstAttemptMillis;
    nextAttemptAt = now() + attemptDelay * msec;
    running = true;
}

void PinPadPort::close()
{
    endRun();
    Locker locker(&mutex);
    if (channel)
        channel->close();
}

void PinPadPort::endRun(int drainMillis)
{
    if (endRunWithin(drainMillis))
        return;
    wait();
    Locker locker(&mutex);
    ending = false;
}

bool PinPadPort::endRunWithin(int drainMillis)
{
    {
        Locker locker(&mutex);
        ending = true;
        endAt = now() + qint64(std::max(0, drainMillis)) * msec;
        wakeUp.wakeAll();
    }
    // A call begun before the drain's end gets a little longer to return: a slow register's
    // block then still counts as the one it is.
    const bool ended
        = wait(QDeadlineTimer(std::max(0, drainMillis) + lateCallMillis, Qt::PreciseTimer));
    QList<QByteArray> unwritten;
    {
        Locker locker(&mutex);
        // A thread still in a driver call leaves its loop when the call returns; write() drops
        // from now on.
        running = false;
        if (ended)
            ending = false;
        unwritten = std::exchange(queue, {});
    }
    for (const QByteArray &block : unwritten)
        emit dataDropped(block);
    return ended;
}

void PinPadPort::write(const QByteArray &data)
{
    {
        Locker locker(&mutex);
        if (running && channel) {
            queue.append(data);
            wakeUp.wakeAll();
            return;
        }
    }
    emit dataDropped(data);
}

void PinPadPort::delivered(qint64 bytes)
{
    Locker locker(&mutex);
    const bool wasHeld = undelivered >= undeliveredLimit;
    undelivered = std::max<qint64>(0, undelivered - bytes);
    if (wasHeld && undelivered < undeliveredLimit) {
        nextReadAt = now();
        wakeUp.wakeAll();
    }
}

qint64 PinPadPort::hotPeriod() const
{
    return std::clamp(costShare * readCost, shortestPeriod, pollInterval);
}

void PinPadPort::requestRead()
{
    if (fixedPoll)
        return;
    // The answer to a block may be ready at once: only the register's share bounds this read,
    // not the hot pace's millisecond, which is for reading in the dark.
    nextReadAt = std::min(nextReadAt,
                          std::max(now(), lastReadAt + std::min(costShare * readCost, pollInterval)));
}

void PinPadPort::noteCall(bool succeeded, qint64 cost)
{
    if (succeeded) {
        failuresInRow = 0;
        return;
    }
    // From the start of the first failed call: one that waited out a time-out counts whole.
    if (failuresInRow++ == 0)
        failingSince = now() - cost;
    if (cost >= lostLinkTime)
        failuresInRow = std::max(failuresInRow, lostLinkFailures);
}

bool PinPadPort::linkFoundLost() const
{
    return failuresInRow >= lostLinkFailures && now() - failingSince >= lostLinkTime;
}

void PinPadPort::run()
{
    QByteArray buffer;
    Locker locker(&mutex);
    while (running) {
        if (ending) {
            // What waits gets its chance to go, no longer than the end allows.
            if (!channel || queue.isEmpty() || now() >= endAt || linkFoundLost())
                break;
            writeQueued(locker);
        } else if (!channel) {
            reconnect(locker);
        } else if (linkFoundLost()) {
            dropLink(locker);
        } else if (!queue.isEmpty()) {
            writeQueued(locker);
        } else if (undelivered < undeliveredLimit && now() >= nextReadAt) {
            readOnce(locker, buffer);
        } else {
            waitUntil(undelivered < undeliveredLimit ? nextReadAt : never);
        }
    }
}

void PinPadPort::waitUntil(qint64 wake)
{
    QDeadlineTimer deadline(QDeadlineTimer::Forever, Qt::PreciseTimer);
    if (wake != never)
        deadline.setPreciseRemainingTime(0, std::max<qint64>(0, wake - now()), Qt::PreciseTimer);
    wakeUp.wait(&mutex, deadline);
}

void PinPadPort::writeQueued(Locker &locker)
{
    const QByteArray block = queue.takeFirst();
    PinPadChannel *const target = channel;
    const qint64 start = now();
    locker.unlock();
    bool written = false;
    try {
        written = target->write(block.constData(), int(block.size())) >= 0;
    } catch (const std::exception &) {
        // A failed write must not stop the relay.
    }
    if (written)
        emit dataWritten(block);
    else
        emit dataDropped(block);
    locker.relock();
    noteCall(written, now() - start);
    lastBlockAt = now();
    // The answer is read soon whether or not the write went through.
    requestRead();
}

void PinPadPort::readOnce(Locker &locker, QByteArray &buffer)
{
    PinPadChannel *const source = channel;
    const qint64 start = now();
    locker.unlock();
    int count = -1;
    try {
        buffer.resize(readSize);
        // A driver that claims more than it was given room for passes on only the buffer.
        count = std::min(source->read(buffer.data(), readSize), readSize);
    } catch (const std::exception &) {
        // A failed read must not end the relay; the next pass reads again.
    }
    const qint64 end = now();
    if (count > 0) {
        buffer.resize(count);
        emit dataReaded(buffer);
    }
    locker.relock();
    noteCall(count >= 0, end - start);
    lastReadAt = start;
    // A failed read may have waited out the link's time-out: that is not what reading costs.
    if (count >= 0)
        readCost = end - start;
    if (count > 0) {
        undelivered += count;
        lastBlockAt = end;
    }
    if (fixedPoll)
        nextReadAt = end + pollInterval;
    else if (count == readSize)
        nextReadAt = end;
    else if (end - lastBlockAt < hotWindow)
        nextReadAt = start + hotPeriod();
    else
        nextReadAt = start + pollInterval;
}

void PinPadPort::dropLink(Locker &locker)
{
    PinPadChannel *const lost = channel;
    channel = nullptr;
    const QList<QByteArray> unwritten = std::exchange(queue, {});
    undelivered = 0;
    attemptDelay = firstAttemptMillis;
    nextAttemptAt = now() + attemptDelay * msec;
    locker.unlock();
    emit linkLost();
    for (const QByteArray &block : unwritten)
        emit dataDropped(block);
    try {
        lost->close();
    } catch (const std::exception &) {
        // The link is gone; its channel is let go either way.
    }
    locker.relock();
}

void PinPadPort::dropStaleAnswers(PinPadChannel *restored)
{
    // Answers the register kept through the loss belong to exchanges that have failed by now;
    // passed on, they would be taken for answers to the payment application's next requests.
    QByteArray buffer(readSize, Qt::Uninitialized);
    for (int reads = 0; reads < staleReadLimit; ++reads) {
        int count = -1;
        try {
            count = std::min(restored->read(buffer.data(), readSize), readSize);
        } catch (const std::exception &) {
        }
        if (count <= 0)
            return;
        emit staleDropped(buffer.left(count));
    }
}

void PinPadPort::reconnect(Locker &locker)
{
    if (!reconnectRegister || now() < nextAttemptAt) {
        waitUntil(reconnectRegister ? nextAttemptAt : never);
        return;
    }
    const Reconnect bringUp = reconnectRegister;
    locker.unlock();
    PinPadChannel *restored = nullptr;
    QString failure;
    try {
        restored = bringUp();
        // A channel left open by the lost link starts afresh.
        restored->close();
        if (!openChannel(restored))
            failure = openFailureText();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isNull())
        dropStaleAnswers(restored);
    locker.relock();
    if (failure.isNull()) {
        // Kept even when the run was ended meanwhile: the channel is open, and the one who
        // ended the run closes it.
        channel = restored;
        failuresInRow = 0;
        nextReadAt = now();
        lastBlockAt = -hotWindow;
        locker.unlock();
        emit linkRestored();
        locker.relock();
        return;
    }
    attemptDelay = std::min(2 * attemptDelay, lastAttemptMillis);
    nextAttemptAt = now() + attemptDelay * msec;
    locker.unlock();
    emit reconnectFailed(failure);
    locker.relock();
}
