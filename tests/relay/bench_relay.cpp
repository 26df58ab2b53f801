// The relay's two ends alone, wired as the main window wires them, between a real virtual
// pair and a pinpad channel played by the benchmark: latency each way and round trips through
// an echoing pinpad (p50, p99), sustained pinpad -> port throughput, and the channel reads and
// CPU of an idle running relay. Both pacings of the channel worker run in one go, the fixed
// 50 ms beat first, and the figures are printed side by side with their ratio.
//     build/bin/bench_relay

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "pinpadport.h"
#include "portreader.h"
#include "pacingtable.h"
#include "virtualpair.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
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
        if (echo)
            pending.append(data, size);
        changed.notify_all();
        return size;
    }

    int read(char *buffer, int size) override
    {
        std::lock_guard<std::mutex> locker(lock);
        ++reads;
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

    void setEcho(bool on)
    {
        std::lock_guard<std::mutex> locker(lock);
        echo = on;
    }

    quint64 readCount()
    {
        std::lock_guard<std::mutex> locker(lock);
        return reads;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    QByteArray arrived;
    Clock::time_point lastArrival;
    QByteArray pending;
    bool streaming = false;
    bool echo = false;
    quint64 streamed = 0;
    quint64 reads = 0;
};

// The payment application's side of the run; it runs in its own thread with blocking reads
// while the GUI thread runs the relay's event loop.
struct Figures
{
    std::vector<double> portToChannel;
    std::vector<double> channelToPort;
    std::map<int, std::vector<double>> roundTrip; // by block size
    double bytesPerSecond = 0;
    bool streamIntact = true;
    double idleCpuPercent = 0;
    double idleReadsPerSecond = 0;
    QString failure;
};

const int roundTripSizes[] = {1, 64, 1024};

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

    // Round trips: the payment application sends its next request as soon as the echo is back.
    channel.setEcho(true);
    for (const int size : roundTripSizes) {
        const QByteArray block(size, 'r');
        for (int i = 0; i < 200; ++i) {
            const Clock::time_point start = Clock::now();
            end.write(block);
            QByteArray received;
            if (!readExactly(end, size, received) || received != block) {
                figures.failure = QStringLiteral("echo of %1 bytes did not come back").arg(size);
                return;
            }
            figures.roundTrip[size].push_back(millisSince(start, Clock::now()));
        }
    }
    channel.setEcho(false);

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
    const quint64 readsBefore = channel.readCount();
    const Clock::time_point idleStart = Clock::now();
    QThread::sleep(10);
    const double idleSeconds = millisSince(idleStart, Clock::now()) / 1000;
    const double cpuMillis = 1000.0 * (std::clock() - cpuStart) / CLOCKS_PER_SEC;
    figures.idleCpuPercent = 100 * cpuMillis / (1000 * idleSeconds);
    figures.idleReadsPerSecond = (channel.readCount() - readsBefore) / idleSeconds;
}

// One whole run of the relay with the given pacing.
bool measure(const VirtualPair &pair, bool fixedPoll, Figures &figures)
{
    PortReader reader;
    PinPadPort port;
    BenchChannel channel;
    QObject::connect(&reader, &PortReader::dataReceived, &port, &PinPadPort::write);
    QObject::connect(&port, &PinPadPort::dataReaded, &reader, &PortReader::write);
    QObject::connect(&reader, &PortReader::written, &port, &PinPadPort::delivered);
    // What the log view does with each entry, short of drawing it.
    qsizetype logged = 0;
    QObject::connect(&reader, &PortReader::log, &reader, [&logged](QtMsgType, const QString &msg) {
        const QString line
            = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
            + QStringLiteral(" | ") + msg;
        logged += line.size();
    });

    if (!reader.open(QStringLiteral("COM7"))) {
        figures.failure = QStringLiteral("cannot open COM7: %1").arg(reader.errorText());
        return false;
    }
    port.setChannel(&channel);
    port.close();
    port.endRun();
    port.setFixedPoll(fixedPoll);
    port.open();
    port.start();

    QEventLoop loop;
    std::unique_ptr<QThread> paymentApplication(QThread::create(
        [&] { playPaymentApplication(pair.path(QStringLiteral("COM8")), channel, figures); }));
    QObject::connect(paymentApplication.get(), &QThread::finished, &loop, &QEventLoop::quit);
    paymentApplication->start();
    loop.exec();
    paymentApplication->wait();

    reader.close();
    port.close();
    port.endRun();
    return figures.failure.isEmpty();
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

    Figures fixed;
    Figures due;
    for (const auto &[fixedPoll, figures] : {std::pair{true, &fixed}, std::pair{false, &due}}) {
        if (!measure(pair, fixedPoll, *figures)) {
            fprintf(stderr, "%s\n", qPrintable(figures->failure));
            return 1;
        }
    }

    printPacingHeader();
    printRoundTrips(fixed.roundTrip, due.roundTrip);
    printPacingRow("port -> channel p50", percentile(fixed.portToChannel, 0.5),
                   percentile(due.portToChannel, 0.5), "ms");
    printPacingRow("port -> channel p99", percentile(fixed.portToChannel, 0.99),
                   percentile(due.portToChannel, 0.99), "ms");
    printPacingRow("unprompted channel -> port p50", percentile(fixed.channelToPort, 0.5),
                   percentile(due.channelToPort, 0.5), "ms");
    printPacingRow("unprompted channel -> port p99", percentile(fixed.channelToPort, 0.99),
                   percentile(due.channelToPort, 0.99), "ms");
    printPacingRow("channel -> port throughput", fixed.bytesPerSecond / 1000,
                   due.bytesPerSecond / 1000, "KB/s", true);
    printPacingRow("idle channel reads per second", fixed.idleReadsPerSecond,
                   due.idleReadsPerSecond, "/s");
    printPacingRow("idle CPU (% of one core)", fixed.idleCpuPercent, due.idleCpuPercent, "%");
    const bool intact = fixed.streamIntact && due.streamIntact;
    printf("stream %s\n", intact ? "intact" : "CORRUPTED");
    return intact ? 0 : 1;
}
