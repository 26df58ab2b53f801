// The whole relay, as the payment application sees it: round trips from its end of a virtual
// pair through the relay as its process runs it, the simulated driver and its echoing pinpad, and back;
// sustained pinpad -> payment end throughput; channel reads and CPU of an idle running relay
// (once the hot window after the traffic has passed).
// Both pacings of the channel worker (the store's Relay/FixedPoll) run in one go and are
// printed side by side with their ratio. Last, the program's memory after relaying 10 MB each
// way when reading when due.
//     QT_QPA_PLATFORM=offscreen build/bin/bench_roundtrip [megabytes]

#include "residentmemory.h"
#include "benchprogram.h"
#include "vexa_control.h"
#include "pacingtable.h"
#include "pinpadport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSerialPort>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <ctime>
#include <map>
#include <cstdio>
#include <vector>

namespace {

struct Figures
{
    std::map<int, std::vector<double>> roundTrip; // by block size
    double kilobytesPerSecond = 0;
    double idleReadsPerSecond = 0;
    double idleCpuPercent = 0;
};

const int roundTripSizes[] = {1, 64, 1024};

bool measureRoundTrips(QSerialPort &paymentEnd, Figures &figures)
{
    for (const int size : roundTripSizes) {
        const QByteArray block(size, 'k');
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer timer;
            timer.start();
            paymentEnd.write(block);
            QByteArray back;
            if (!receive(paymentEnd, size, back) || back != block) {
                fprintf(stderr, "block of %d bytes did not come back whole\n", size);
                return false;
            }
            figures.roundTrip[size].push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    return true;
}

// The pinpad has always more to say: answers are queued in the driver ahead of the reads.
bool measureThroughput(QSerialPort &paymentEnd, qsizetype total, Figures &figures)
{
    vexa_pinpad_echo(0);
    const QByteArray answer(20 * 1024, 'a');
    QElapsedTimer timer;
    timer.start();
    qsizetype answered = 0;
    QByteArray back;
    while (answered < total) {
        vexa_pinpad_answer(answer.constData(), int(answer.size()));
        answered += answer.size();
        back.clear();
        if (!receive(paymentEnd, answer.size(), back, 120000))
            return false;
    }
    figures.kilobytesPerSecond = answered / 1024.0 / (timer.elapsed() / 1000.0);
    vexa_pinpad_echo(1);
    return true;
}

// Once the hot window after the last block has passed.
void measureIdle(Figures &figures)
{
    QTest::qWait(PinPadPort::defaultHotWindow + 500);
    vexa_clear_call_log();
    const std::clock_t cpuStart = std::clock();
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(10000);
    const double seconds = timer.elapsed() / 1000.0;
    const double cpuMillis = 1000.0 * (std::clock() - cpuStart) / CLOCKS_PER_SEC;
    figures.idleCpuPercent = cpuMillis / seconds / 10;
    figures.idleReadsPerSecond
        = QString::fromUtf8(vexa_call_log()).count(QStringLiteral("read(1024)")) / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    BenchProgram program("bench_roundtrip");
    if (!program.isReady())
        return 1;
    const int megabytes = argc > 1 ? atoi(argv[1]) : 10;
    QSerialPort paymentEnd;
    if (!program.openPaymentEnd(paymentEnd))
        return 1;

    // The same program, stopped and started again with the other pacing.
    Figures fixed;
    Figures due;
    for (const auto &[fixedPoll, figures] : {std::pair{true, &fixed}, std::pair{false, &due}}) {
        QSettings().setValue(QStringLiteral("Relay/FixedPoll"), fixedPoll);
        program.startStop();
        QTest::qWait(200);
        if (!measureRoundTrips(paymentEnd, *figures)
            || !measureThroughput(paymentEnd, 512 * 1024, *figures)) {
            fprintf(stderr, "the relay did not carry the bytes\n");
            return 1;
        }
        measureIdle(*figures);
        program.startStop();
    }

    printf("payment end -> program -> echoing pinpad -> payment end\n");
    printPacingHeader();
    printRoundTrips(fixed.roundTrip, due.roundTrip);
    printPacingRow("pinpad -> payment end", fixed.kilobytesPerSecond, due.kilobytesPerSecond,
                   "KB/s", true);
    printPacingRow("idle channel reads per second", fixed.idleReadsPerSecond,
                   due.idleReadsPerSecond, "/s");
    printPacingRow("idle CPU (% of one core)", fixed.idleCpuPercent, due.idleCpuPercent, "%");

    QSettings().remove(QStringLiteral("Relay/FixedPoll"));
    program.startStop();
    QTest::qWait(200);
    paymentEnd.clear();
    const long memoryAtStart = residentKiB();
    // Bulk both ways with the echo off: the payment end's bytes are taken from the driver as
    // they arrive, then the pinpad's answers leave through the worker (1024 bytes a read).
    vexa_pinpad_echo(0);
    const qsizetype total = qsizetype(megabytes) * 1024 * 1024;
    const QByteArray chunk(64 * 1024, 'm');
    QElapsedTimer timer;
    timer.start();
    qsizetype sent = 0;
    qsizetype delivered = 0;
    std::vector<char> drain(64 * 1024);
    while (sent < total) {
        paymentEnd.write(chunk);
        paymentEnd.waitForBytesWritten(1000);
        sent += chunk.size();
        while (delivered < sent) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            delivered += vexa_pinpad_written(drain.data(), int(drain.size()));
        }
    }
    printf("payment end -> pinpad: %lld MB in %.1f s\n", (long long)(total >> 20),
           timer.elapsed() / 1000.0);

    Figures bulk;
    if (!measureThroughput(paymentEnd, total, bulk))
        return 1;
    printf("pinpad -> payment end: %lld MB (%.1f KB/s)\n", (long long)(total >> 20),
           bulk.kilobytesPerSecond);

    QTest::qWait(200);
    const long memoryAfter = residentKiB();
    printf("memory after start: %ld KiB, after relaying: %ld KiB (%+ld KiB)\n", memoryAtStart,
           memoryAfter, memoryAfter - memoryAtStart);
    return 0;
}
