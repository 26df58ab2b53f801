// The whole relay (RelayControl with its two ends) between a real virtual pair and a register
// played by the benchmark, whose pinpad channel can think (each answer readable d ms after its
// request, d uniform in a range, seeded) and cost (every channel call takes c ms). Both pacings
// run in one go, the fixed 50 ms beat first, and the figures are printed side by side with
// their ratio.
//   instant: an instant pinpad: latency each way and round trips through an echoing pinpad
//            (p50, p99), sustained pinpad -> port throughput, channel reads and CPU while hot
//            and idle (after the hot window);
//   register: a pinpad answering d ms after each request, d uniform in 0-250 ms: the lag from
//            the answer being readable to its bytes at the payment end, by d, with instant
//            channel calls and with calls costing 3 ms (and the share of time reads take).
//     build/bin/bench_relay [instant|register] [rounds]       (default: both, 400 rounds)

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QSerialPort>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "pacingtable.h"
#include "qulmovexa.h"
#include "relaycontrol.h"
#include "virtualpair.h"

namespace {

using Clock = std::chrono::steady_clock;

// One answer of a thinking pinpad: how long it thought, and the lag from its being readable
// in the driver to its bytes at the payment end, in ms.
struct Lag
{
    double think;
    double lag;
};

// The pinpad behind the register's channel. Blocks handed to it are noted with their time of
// arrival; with the echo on, each comes back as an answer readable after the think time (none
// by default). Every read and write first spends the call's cost, without the lock, as a link
// transaction would. In streaming mode every read gets a full block of a running byte pattern.
class BenchChannel : public PinPadChannel
{
public:
    int open() override { return 0; }
    int close() override { return 0; }

    int write(const char *data, int size) override
    {
        spendCost();
        std::lock_guard<std::mutex> locker(lock);
        arrived.append(data, size);
        lastArrival = Clock::now();
        if (echo) {
            const double think = thinkRange(random);
            answers.push_back({QByteArray(data, size),
                               lastArrival + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double, std::milli>(think)),
                               think});
        }
        changed.notify_all();
        return size;
    }

    int read(char *buffer, int size) override
    {
        const Clock::time_point start = Clock::now();
        spendCost();
        std::lock_guard<std::mutex> locker(lock);
        ++reads;
        if (streaming) {
            for (int i = 0; i < size; ++i)
                buffer[i] = char(streamed++ % 251);
            readBusy += Clock::now() - start;
            return size;
        }
        const Clock::time_point now = Clock::now();
        int count = 0;
        while (count < size && !answers.empty() && answers.front().readyAt <= now) {
            Answer &first = answers.front();
            const int part = std::min(size - count, int(first.data.size()));
            std::copy_n(first.data.constData(), part, buffer + count);
            first.data.remove(0, part);
            count += part;
            if (first.data.isEmpty()) {
                lastTaken = first;
                answers.pop_front();
            }
        }
        readBusy += Clock::now() - start;
        return count;
    }

    // Queues an unprompted answer, readable at once.
    void answer(const QByteArray &data)
    {
        std::lock_guard<std::mutex> locker(lock);
        answers.push_back({data, Clock::now(), 0});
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

    // Answers readable this long after their request: uniform in [min, max] ms, the same
    // sequence for one seed.
    void setThink(double minMs, double maxMs, unsigned seed)
    {
        std::lock_guard<std::mutex> locker(lock);
        thinkRange = std::uniform_real_distribution<double>(minMs, maxMs);
        random.seed(seed);
    }

    void setCost(int milliseconds)
    {
        std::lock_guard<std::mutex> locker(lock);
        cost = std::chrono::milliseconds(milliseconds);
    }

    quint64 readCount()
    {
        std::lock_guard<std::mutex> locker(lock);
        return reads;
    }

    // The time spent inside read() so far.
    Clock::duration readTime()
    {
        std::lock_guard<std::mutex> locker(lock);
        return readBusy;
    }

    // The newest answer read in full: its lag up to now.
    Lag lastAnswerLag()
    {
        std::lock_guard<std::mutex> locker(lock);
        return {lastTaken.think, millisSince(lastTaken.readyAt, Clock::now())};
    }

private:
    struct Answer
    {
        QByteArray data;
        Clock::time_point readyAt;
        double think; // ms
    };

    void spendCost()
    {
        Clock::duration wait;
        {
            std::lock_guard<std::mutex> locker(lock);
            wait = cost;
        }
        if (wait > Clock::duration::zero())
            std::this_thread::sleep_for(wait);
    }

    std::mutex lock;
    std::condition_variable changed;
    QByteArray arrived;
    Clock::time_point lastArrival;
    std::deque<Answer> answers;
    Answer lastTaken;
    bool streaming = false;
    bool echo = false;
    std::mt19937 random;
    std::uniform_real_distribution<double> thinkRange{0, 0};
    Clock::duration cost{};
    Clock::duration readBusy{};
    quint64 streamed = 0;
    quint64 reads = 0;
};

// The register: every step of Start and Stop succeeds, and its channel is the benchmark's.
class BenchRegister : public IVexa
{
public:
    explicit BenchRegister(PinPadChannel *channel)
        : channel(channel)
    {
    }

    int setDeviceEnabled(int) override { return 0; }
    int getResultCode(int *code) override { return *code = 0; }
    int getResultDescription(ULMO::Vexa::VexaChar *buffer, int) override { return *buffer = 0; }
    int getDetailCode(int *code) override { return *code = 0; }
    int getDetailDescription(ULMO::Vexa::VexaChar *buffer, int) override { return *buffer = 0; }
    int getDeviceSettings(ULMO::Vexa::VexaChar *buffer, int) override { return *buffer = 0; }
    int setDeviceSettings(const ULMO::Vexa::VexaChar *) override { return 0; }
    int getDeviceSingleSetting(const ULMO::Vexa::VexaChar *, ULMO::Vexa::VexaChar *buffer,
                               int) override
    {
        return *buffer = 0;
    }
    int setDeviceSingleSetting(const ULMO::Vexa::VexaChar *, const ULMO::Vexa::VexaChar *) override
    {
        return 0;
    }
    int getDeviceSingleSettingMapping(const ULMO::Vexa::VexaChar *, ULMO::Vexa::VexaChar *buffer,
                                      int) override
    {
        return *buffer = 0;
    }
    int applySingleSettings() override { return 0; }
    int queryDeviceStatus() override { return 0; }
    int setPinPadMode(int) override { return 0; }
    int getPinPadChannel(PinPadChannel **handed) override
    {
        *handed = channel;
        return 0;
    }

private:
    PinPadChannel *channel;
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
    double hotCpuPercent = 0;
    double hotReadsPerSecond = 0;
    double idleCpuPercent = 0;
    double idleReadsPerSecond = 0;
    std::vector<Lag> instantLags;
    std::vector<Lag> costlyLags;
    double costlyReadShare = 0;
    QString failure;
};

struct Parts
{
    bool instant = true;
    bool thinking = true;
    int rounds = 400;
};

const int roundTripSizes[] = {1, 64, 1024};
const unsigned thinkSeed = 17;
const double longestThink = 250; // ms
const int callCost = 3; // ms

bool readExactly(QSerialPort &end, qsizetype size, QByteArray &into)
{
    while (into.size() < size) {
        if (!end.waitForReadyRead(5000))
            return false;
        into += end.readAll();
    }
    return true;
}

// CPU of the whole process (relay, pinpad and payment application) in % of one core, and the
// channel reads per second, over `seconds` while `activity` runs.
template<typename Activity>
void measureLoad(BenchChannel &channel, int seconds, double &cpuPercent, double &readsPerSecond,
                 const Activity &activity)
{
    const std::clock_t cpuStart = std::clock();
    const quint64 readsBefore = channel.readCount();
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds))
        activity();
    const double elapsed = millisSince(start, Clock::now()) / 1000;
    const double cpuMillis = 1000.0 * (std::clock() - cpuStart) / CLOCKS_PER_SEC;
    cpuPercent = 100 * cpuMillis / (1000 * elapsed);
    readsPerSecond = (channel.readCount() - readsBefore) / elapsed;
}

void measureInstant(QSerialPort &end, BenchChannel &channel, Figures &figures)
{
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

    // Hot: a one-byte echo every half second keeps the reading hot, nothing else moves.
    channel.setEcho(true);
    measureLoad(channel, 10, figures.hotCpuPercent, figures.hotReadsPerSecond, [&] {
        end.write("h");
        QByteArray echo;
        if (!readExactly(end, 1, echo))
            figures.failure = QStringLiteral("the hot window's echo did not come back");
        QThread::msleep(500);
    });
    channel.setEcho(false);

    // Idle, once the hot window has passed: the relay runs, nothing moves.
    QThread::msleep(PinPadPort::defaultHotWindow + 500);
    measureLoad(channel, 10, figures.idleCpuPercent, figures.idleReadsPerSecond,
                [] { QThread::msleep(100); });
}

// One-byte requests to a pinpad that thinks before each answer; the next request goes as soon
// as the answer is in. Every pacing sees the same sequence of think times.
bool measureLags(QSerialPort &end, BenchChannel &channel, int rounds, std::vector<Lag> &lags)
{
    channel.setThink(0, longestThink, thinkSeed);
    channel.setEcho(true);
    for (int i = 0; i < rounds; ++i) {
        end.write("q");
        QByteArray answer;
        if (!readExactly(end, 1, answer))
            return false;
        lags.push_back(channel.lastAnswerLag());
    }
    channel.setEcho(false);
    channel.setThink(0, 0, 0);
    return true;
}

void measureThinking(QSerialPort &end, BenchChannel &channel, int rounds, Figures &figures)
{
    if (!measureLags(end, channel, rounds, figures.instantLags)) {
        figures.failure = QStringLiteral("a thought-out answer did not come back");
        return;
    }
    channel.setCost(callCost);
    const Clock::duration readsBefore = channel.readTime();
    const Clock::time_point start = Clock::now();
    if (!measureLags(end, channel, rounds, figures.costlyLags)) {
        figures.failure = QStringLiteral("a thought-out answer over a slow link did not come back");
        return;
    }
    figures.costlyReadShare
        = 100 * millis(channel.readTime() - readsBefore) / millisSince(start, Clock::now());
    channel.setCost(0);
}

void playPaymentApplication(const QString &path, BenchChannel &channel, const Parts &parts,
                            Figures &figures)
{
    QSerialPort end;
    end.setPortName(path);
    if (!end.open(QIODevice::ReadWrite)) {
        figures.failure = QStringLiteral("cannot open %1").arg(path);
        return;
    }
    QThread::msleep(200);
    if (parts.instant)
        measureInstant(end, channel, figures);
    if (parts.thinking && figures.failure.isEmpty())
        measureThinking(end, channel, parts.rounds, figures);
}

// One whole run of the relay with the given pacing.
bool measure(const VirtualPair &pair, bool fixedPoll, const Parts &parts, Figures &figures)
{
    BenchChannel channel;
    BenchRegister device(&channel);
    QUlmoVexa vexa(&device);
    QSettings().setValue(QStringLiteral("Relay/FixedPoll"), fixedPoll);
    RelayControl relay(&vexa);
    // What the log view does with each entry, short of drawing it.
    qsizetype logged = 0;
    QObject::connect(&relay, &RelayControl::log, &relay, [&logged](QtMsgType, const QString &msg) {
        const QString line
            = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
            + QStringLiteral(" | ") + msg;
        logged += line.size();
    });
    QObject::connect(&relay, &RelayControl::errorOccurred, &relay, [&figures](const QString &text) {
        figures.failure = text;
    });

    relay.start();
    if (relay.stateText() != QStringLiteral("Работает")) {
        figures.failure = QStringLiteral("the relay did not start: %1").arg(figures.failure);
        return false;
    }

    QEventLoop loop;
    std::unique_ptr<QThread> paymentApplication(QThread::create([&] {
        playPaymentApplication(pair.path(QStringLiteral("COM8")), channel, parts, figures);
    }));
    QObject::connect(paymentApplication.get(), &QThread::finished, &loop, &QEventLoop::quit);
    paymentApplication->start();
    loop.exec();
    paymentApplication->wait();

    relay.stop();
    return figures.failure.isEmpty();
}

// Mean and p99 of the lags whose think time lies in each range, then of all; the targets go
// with all.
void printLags(const char *what, const std::vector<Lag> &fixed, const std::vector<Lag> &due,
               const char *meanTarget, const char *p99Target)
{
    const auto within = [](const std::vector<Lag> &lags, double from, double to) {
        std::vector<double> chosen;
        for (const Lag &lag : lags) {
            if (lag.think >= from && lag.think < to)
                chosen.push_back(lag.lag);
        }
        return chosen;
    };
    printf("%s\n", what);
    for (const auto &[from, to] : {std::pair{0.0, 10.0}, std::pair{10.0, 100.0},
                                   std::pair{100.0, longestThink + 1},
                                   std::pair{0.0, longestThink + 1}}) {
        const std::vector<double> a = within(fixed, from, to);
        const std::vector<double> b = within(due, from, to);
        if (a.empty() || b.empty())
            continue;
        const bool all = from == 0 && to > longestThink;
        const QString range = all ? QStringLiteral("all")
                                  : QStringLiteral("d %1-%2 ms").arg(from).arg(std::min(to, longestThink));
        const QByteArray label = QStringLiteral("  %1 (%2)").arg(range).arg(b.size()).toUtf8();
        printPacingRow((label + " mean").constData(), mean(a), mean(b), "ms", false,
                       all ? meanTarget : nullptr);
        printPacingRow((label + " p99").constData(), percentile(a, 0.99), percentile(b, 0.99),
                       "ms", false, all ? p99Target : nullptr);
    }
}

void printInstant(const Figures &fixed, const Figures &due)
{
    printf("instant pinpad\n");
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
    printPacingRow("hot channel reads per second", fixed.hotReadsPerSecond,
                   due.hotReadsPerSecond, "/s");
    printPacingRow("hot CPU (% of one core)", fixed.hotCpuPercent, due.hotCpuPercent, "%", false,
                   "<= 5");
    printPacingRow("idle channel reads per second", fixed.idleReadsPerSecond,
                   due.idleReadsPerSecond, "/s", false, "20 +- 1");
    printPacingRow("idle CPU (% of one core)", fixed.idleCpuPercent, due.idleCpuPercent, "%",
                   false, "< 1");
}

void printThinking(const Figures &fixed, const Figures &due)
{
    printf("pinpad answering d ms after each request, d uniform in 0-%.0f ms: lag from the answer "
           "readable in the driver to its bytes at the payment end (answers)\n", longestThink);
    printPacingHeader();
    printLags("instant channel calls", fixed.instantLags, due.instantLags, "<= 2, x10", "<= 8");
    printLags("every channel call costing 3 ms", fixed.costlyLags, due.costlyLags, "<= 12",
              nullptr);
    printPacingRow("3 ms calls: time in channel reads", fixed.costlyReadShare,
                   due.costlyReadShare, "%", false, "<= 25");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("bench_relay"));

    Parts parts;
    const QStringList arguments = app.arguments();
    if (arguments.contains(QStringLiteral("instant")))
        parts.thinking = false;
    else if (arguments.contains(QStringLiteral("register")))
        parts.instant = false;
    if (arguments.size() > 1 && arguments.last().toInt() > 0)
        parts.rounds = arguments.last().toInt();

    VirtualPair pair;
    if (!pair.isReady()) {
        fprintf(stderr, "%s\n", qPrintable(pair.errorString()));
        return 1;
    }
    pair.useAsPortFolder();
    QSettings().setValue(QStringLiteral("Port"), 7);

    Figures fixed;
    Figures due;
    for (const auto &[fixedPoll, figures] : {std::pair{true, &fixed}, std::pair{false, &due}}) {
        if (!measure(pair, fixedPoll, parts, *figures)) {
            fprintf(stderr, "%s\n", qPrintable(figures->failure));
            return 1;
        }
    }
    QSettings().clear();

    if (parts.instant)
        printInstant(fixed, due);
    if (parts.thinking)
        printThinking(fixed, due);
    const bool intact = fixed.streamIntact && due.streamIntact;
    if (parts.instant)
        printf("stream %s\n", intact ? "intact" : "CORRUPTED");
    return intact ? 0 : 1;
}
