// The whole relay, as the payment application sees it: round trips from its end of a virtual
// pair through the main window, the simulated driver and its echoing pinpad, and back, without
// and with the traffic log file (alternating batches, one run); then the program's memory after
// relaying 10 MB each way.
//     QT_QPA_PLATFORM=offscreen build/bin/bench_roundtrip [megabytes]

#include "applicationnames.h"
#include "mainwindow.h"
#include "residentmemory.h"
#include "trafficlog.h"
#include "vexa_control.h"
#include "virtualpair.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSerialPort>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <vector>

namespace {

// Waits, running the event loop, until `size` bytes have arrived at the payment end.
bool receive(QSerialPort &end, qsizetype size, QByteArray &into, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (into.size() < size && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        into += end.readAll();
    }
    return into.size() >= size;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5))];
}

double mean(const std::vector<double> &values)
{
    return std::accumulate(values.begin(), values.end(), 0.0) / values.size();
}

// Runs `trip` (which returns milliseconds, or a negative value on failure) in alternating
// batches without and with the traffic log, so that both see the same machine; prints both
// and their ratio.
bool compare(MainWindow &window, TrafficLog &trafficLog, const char *what, int trips,
             const std::function<double()> &trip)
{
    std::vector<double> without;
    std::vector<double> with;
    const int batch = 20;
    for (int done = 0; done < trips; done += batch) {
        for (auto *into : {&without, &with}) {
            window.setTrafficLog(into == &with ? &trafficLog : nullptr);
            for (int i = 0; i < batch; ++i) {
                const double millis = trip();
                if (millis < 0)
                    return false;
                into->push_back(millis);
            }
        }
    }
    window.setTrafficLog(nullptr);
    printf("  %-34s without: p50 %6.3f ms, mean %6.3f, p99 %6.3f | with: p50 %6.3f ms, mean "
           "%6.3f, p99 %6.3f | ratio p50 %.3f, mean %.3f\n",
           what, percentile(without, 0.5), mean(without), percentile(without, 0.99),
           percentile(with, 0.5), mean(with), percentile(with, 0.99),
           percentile(with, 0.5) / percentile(without, 0.5), mean(with) / mean(without));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    setApplicationNames();
    QCoreApplication::setApplicationName(QStringLiteral("bench_roundtrip"));
    const int megabytes = argc > 1 ? atoi(argv[1]) : 10;

    VirtualPair pair;
    if (!pair.isReady()) {
        fprintf(stderr, "%s\n", qPrintable(pair.errorString()));
        return 1;
    }
    pair.useAsPortFolder();
    QSettings().setValue(QStringLiteral("Port"), 7);
    vexa_reset();

    MainWindow window;
    window.findChild<QPushButton *>(QStringLiteral("pbtnStartStop"))->click();
    QSerialPort paymentEnd;
    paymentEnd.setPortName(pair.path(QStringLiteral("COM8")));
    if (!paymentEnd.open(QIODevice::ReadWrite)) {
        fprintf(stderr, "cannot open the payment end\n");
        return 1;
    }
    QTest::qWait(200);
    const long memoryAtStart = residentKiB();

    QTemporaryDir logFolder;
    TrafficLog trafficLog(logFolder.path());
    std::vector<char> drain(64 * 1024);

    // One way, payment end to the driver's channel: no polling on this path, so the relay's own
    // work (and the log's share of it) is what is measured.
    printf("payment end -> pinpad channel (echo off), without and with the traffic file\n");
    vexa_pinpad_echo(0);
    for (int size : {1, 64, 1024}) {
        const QByteArray block(size, 'k');
        const auto oneWay = [&]() -> double {
            QElapsedTimer timer;
            timer.start();
            paymentEnd.write(block);
            int arrived = 0;
            while (arrived < size && timer.elapsed() < 10000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                arrived += vexa_pinpad_written(drain.data(), int(drain.size()));
            }
            return arrived == size ? timer.nsecsElapsed() / 1e6 : -1;
        };
        const QByteArray what = QByteArray::number(size) + " bytes";
        if (!compare(window, trafficLog, what.constData(), 1000, oneWay)) {
            fprintf(stderr, "block of %d bytes did not reach the pinpad whole\n", size);
            return 1;
        }
    }

    // The full round trip waits for the worker's 50 ms poll, whose phase dominates the spread.
    printf("round trip, payment end -> program -> echoing pinpad -> payment end\n");
    vexa_pinpad_echo(1);
    for (int size : {1, 64, 1024}) {
        const QByteArray block(size, 'k');
        const auto roundTrip = [&]() -> double {
            QElapsedTimer timer;
            timer.start();
            paymentEnd.write(block);
            QByteArray back;
            if (!receive(paymentEnd, size, back) || back != block)
                return -1;
            return timer.nsecsElapsed() / 1e6;
        };
        const QByteArray what = QByteArray::number(size) + " bytes";
        if (!compare(window, trafficLog, what.constData(), 400, roundTrip)) {
            fprintf(stderr, "block of %d bytes did not come back whole\n", size);
            return 1;
        }
    }

    // The log's own cost per block, apart from the relay.
    for (int size : {64, 1024}) {
        const QByteArray block(size, 'k');
        QElapsedTimer timer;
        timer.start();
        const int blocks = 20000;
        for (int i = 0; i < blocks; ++i)
            trafficLog.writeToPinPad(block);
        trafficLog.flush();
        printf("traffic file: %4d-byte block %.1f us each, written included\n", size,
               timer.nsecsElapsed() / 1e3 / blocks);
    }

    // Bulk both ways with the echo off: the pinpad's answers are queued in the driver and leave
    // through the polling worker (at most 1024 bytes a pass), the payment end's bytes are taken
    // from the driver as they arrive.
    vexa_pinpad_echo(0);
    const qsizetype total = qsizetype(megabytes) * 1024 * 1024;
    const QByteArray chunk(64 * 1024, 'm');
    QElapsedTimer timer;
    timer.start();
    qsizetype sent = 0;
    qsizetype delivered = 0;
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

    timer.restart();
    qsizetype answered = 0;
    QByteArray back;
    const QByteArray answer(20 * 1024, 'a');
    while (answered < total) {
        vexa_pinpad_answer(answer.constData(), int(answer.size()));
        answered += answer.size();
        back.clear();
        if (!receive(paymentEnd, answer.size(), back, 60000))
            return 1;
    }
    printf("pinpad -> payment end: %lld MB in %.1f s (%.1f KB/s)\n", (long long)(total >> 20),
           timer.elapsed() / 1000.0, total / 1024.0 / (timer.elapsed() / 1000.0));

    QTest::qWait(200);
    const long memoryAfter = residentKiB();
    printf("memory after start: %ld KiB, after relaying: %ld KiB (%+ld KiB)\n", memoryAtStart,
           memoryAfter, memoryAfter - memoryAtStart);
    return 0;
}
