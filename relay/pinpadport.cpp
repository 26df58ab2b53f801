#include "pinpadport.h"

#include <QMutexLocker>

#include <exception>

namespace {

const int pollInterval = 50; // ms
const int readSize = 1024;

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

void PinPadPort::open()
{
    QMutexLocker locker(&mutex);
    if (!channel) {
        running = false;
        return;
    }
    try {
        channel->open();
        running = true;
    } catch (const std::exception &) {
        // The flag stays as it was, so a thread started next ends at once.
    }
}

void PinPadPort::close()
{
    QMutexLocker locker(&mutex);
    // Cleared first, so that a failing close still stops polling.
    running = false;
    if (channel)
        channel->close();
}

void PinPadPort::endRun()
{
    {
        QMutexLocker locker(&mutex);
        running = false;
    }
    wait();
}

void PinPadPort::write(const QByteArray &data)
{
    QMutexLocker locker(&mutex);
    if (!channel)
        return;
    try {
        channel->write(data.constData(), int(data.size()));
    } catch (const std::exception &) {
        // A failed write must not stop the relay.
    }
}

void PinPadPort::run()
{
    QByteArray buffer;
    while (running) {
        msleep(pollInterval);
        QMutexLocker locker(&mutex);
        if (!channel)
            continue;
        try {
            buffer.resize(readSize);
            const int count = channel->read(buffer.data(), readSize);
            if (count > 0) {
                buffer.resize(count);
                emit dataReaded(buffer);
            }
        } catch (const std::exception &) {
            // A failed read must not end the relay; the next pass reads again.
        }
    }
}
