// The relay's two ends alone, wired as the main window wires them, between a real virtual
// pair and a pinpad channel played by the benchmark: latency each way (p50, p99), sustained
// pinpad -> port throughput, and the CPU an idle running relay uses.
//     build/bin/bench_relay

#include <QCoreApplication>
#include <QDateTime>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <vector>

#include "pinpadport.h"
#include "portreader.h"
#include "virtualpair.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5))];
}

// The pinpad: blocks handed to it are noted with their time of arrival; blocks it is told to
// answer wait for the worker's next read. In streaming mode every read gets a full block of a
// running byte pattern.
class BenchChannel : public PinPadChannel
{
public:
    int open() override { return 0; }
    int close() override { return 0; }

    int write(const char *data, int size) override
    {
        std::lock_guard<std::mutex> locker(lock);
        arrived.append(data, size);
        lastArrival = Clock::now();
        changed.notify_all();
        return size;
    }

    int read(char *buffer, int size) override
    {
        std::lock_guard<std::mutex> locker(lock);
        if (streaming) {
            for (int i = 0; i < size; ++i)
                buffer[i] = char(streamed++ % 251);
            return size;
        }
        const int count = std::min(size, int(pending.size()));
        std::copy_n(pending.constData(), count, buffer);
        pending.remove(0, count);
        return count;
    }

    void answer(const QByteArray &data)
    {
        std::lock_guard<std::mutex> locker(lock);
        pending += data;
    }

    // Waits until `size` bytes have arrived in all; returns when the last of them came.
    bool waitForArrived(qsizetype size, Clock::time_point &when)
    {
        std::unique_lock<std::mutex> locker(lock);
        const bool ok = changed.wait_for(locker, std::chrono::seconds(5),
                                         [&] { return arrived.size() >= size; });
        when = lastArrival;
        return ok;
    }

    void setStreaming(bool on)
    {
        std::lock_guard<std::mutex> locker(lock);
        streaming = on;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    QByteArray arrived;
    Clock::time_point lastArrival;
    QByteArray pending;
    bool streaming = false;
    quint64 streamed = 0;
};

// The payment application's side of the run; it runs in its own thread with blocking reads
// while the GUI thread runs the relay's event loop.
struct Figures
{
    std::vector<double> portToChannel;
    std::vector<double> channelToPort;
    double bytesPerSecond = 0;
    bool streamIntact = true;
    double idleCpuPercent = 0;
    QString failure;
};

bool readExactly(QSerialPort &end, qsizetype size, QByteArray &into)
{
    while (into.size() < size) {
        if (!end.waitForReadyRead(5000))
            return false;
        into += end.readAll();
    }
    return true;
}

void playPaymentApplication(const QString &path, BenchChannel &channel, Figures &figures)
{
    QSerialPort end;
    end.setPortName(path);
    if (!end.open(QIODevice::ReadWrite)) {
        figures.failure = QStringLiteral("cannot open %1").arg(path);
        return;
    }
    QThread::msleep(200);

    // Port -> channel: the relay reacts to readyRead, so each block crosses at once.
    qsizetype sent = 0;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray block = QByteArray::number(i).rightJustified(8, '0');
        const Clock::time_point start = Clock::now();
        end.write(block);
        end.waitForBytesWritten(1000);
        sent += block.size();
        Clock::time_point arrival;
        if (!channel.waitForArrived(sent, arrival)) {
            figures.failure = QStringLiteral("block %1 did not reach the channel").arg(i);
            return;
        }
        figures.portToChannel.push_back(millisSince(start, arrival));
    }

    // Channel -> port: answers come at random moments, so they meet the 50 ms poll anywhere.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(0, 60);
    for (int i = 0; i < 300; ++i) {
        QThread::msleep(pause(random));
        const QByteArray block = QByteArray::number(i).rightJustified(8, '0');
        const Clock::time_point start = Clock::now();
        channel.answer(block);
        QByteArray received;
        if (!readExactly(end, block.size(), received) || received != block) {
            figures.failure = QStringLiteral("answer %1 did not reach the port whole").arg(i);
            return;
        }
        figures.channelToPort.push_back(millisSince(start, Clock::now()));
    }

    // Sustained channel -> port: the pinpad has always a full block to give.
    channel.setStreaming(true);
    const Clock::time_point streamStart = Clock::now();
    quint64 received = 0;
    while (Clock::now() - streamStart < std::chrono::seconds(10)) {
        if (!end.waitForReadyRead(1000))
            continue;
        for (const char byte : end.readAll()) {
            if (byte != char(received++ % 251))
                figures.streamIntact = false;
        }
    }
    figures.bytesPerSecond = received / (millisSince(streamStart, Clock::now()) / 1000);
    channel.setStreaming(false);
    QThread::msleep(200);
    end.clear();

    // Idle: the relay runs, nothing moves.
    const std::clock_t cpuStart = std::clock();
    const Clock::time_point idleStart = Clock::now();
    QThread::sleep(10);
    const double cpuMillis = 1000.0 * (std::clock() - cpuStart) / CLOCKS_PER_SEC;
    figures.idleCpuPercent = 100 * cpuMillis / millisSince(idleStart, Clock::now());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    VirtualPair pair;
    if (!pair.isReady()) {
        fprintf(stderr, "%s\n", qPrintable(pair.errorString()));
        return 1;
    }
    pair.useAsPortFolder();

    PortReader reader;
    PinPadPort port;
    BenchChannel channel;
    QObject::connect(&reader, &PortReader::dataReceived, &port, &PinPadPort::write);
    QObject::connect(&port, &PinPadPort::dataReaded, &reader, &PortReader::write);
    // What the log view does with each entry, short of drawing it.
    qsizetype logged = 0;
    QObject::connect(&reader, &PortReader::log, &app, [&logged](QtMsgType, const QString &msg) {
        const QString line
            = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
            + QStringLiteral(" | ") + msg;
        logged += line.size();
    });

    if (!reader.open(QStringLiteral("COM7"))) {
        fprintf(stderr, "cannot open COM7: %s\n", qPrintable(reader.errorText()));
        return 1;
    }
    port.setChannel(&channel);
    port.close();
    port.endRun();
    port.open();
    port.start();

    Figures figures;
    std::unique_ptr<QThread> paymentApplication(QThread::create(
        [&] { playPaymentApplication(pair.path(QStringLiteral("COM8")), channel, figures); }));
    QObject::connect(paymentApplication.get(), &QThread::finished, &app, &QCoreApplication::quit);
    paymentApplication->start();
    app.exec();
    paymentApplication->wait();

    reader.close();
    port.close();
    port.endRun();

    if (!figures.failure.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(figures.failure));
        return 1;
    }
    printf("port -> channel latency: p50 %.3f ms, p99 %.3f ms (%zu blocks)\n",
           percentile(figures.portToChannel, 0.5), percentile(figures.portToChannel, 0.99),
           figures.portToChannel.size());
    printf("channel -> port latency: p50 %.1f ms, p99 %.1f ms (%zu blocks)\n",
           percentile(figures.channelToPort, 0.5), percentile(figures.channelToPort, 0.99),
           figures.channelToPort.size());
    printf("channel -> port throughput: %.0f bytes/s (%.1f KB/s), stream %s\n",
           figures.bytesPerSecond, figures.bytesPerSecond / 1000,
           figures.streamIntact ? "intact" : "CORRUPTED");
    printf("idle running relay: %.2f%% of one core over 10 s\n", figures.idleCpuPercent);
    return figures.streamIntact ? 0 : 1;
}
