// What the traffic log file costs the relay: one way from the payment end to the pinpad
// channel, and round trips through the echoing pinpad, without and with the file (alternating
// batches, one run); then the file's own cost per block.
//     QT_QPA_PLATFORM=offscreen build/bin/bench_trafficlog

#include "trafficlog.h"
#include "benchprogram.h"
#include "vexa_control.h"
#include "pacingtable.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSerialPort>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>
#include <numeric>
#include <vector>

namespace {

double mean(const std::vector<double> &values)
{
    return std::accumulate(values.begin(), values.end(), 0.0) / values.size();
}

// Runs `trip` (which returns milliseconds, or a negative value on failure) in alternating
// batches without and with the traffic log, so that both see the same machine; prints both
// and their ratio.
bool compare(RelayControl &relay, TrafficLog &trafficLog, const char *what, int trips,
             const std::function<double()> &trip)
{
    std::vector<double> without;
    std::vector<double> with;
    const int batch = 20;
    for (int done = 0; done < trips; done += batch) {
        for (auto *into : {&without, &with}) {
            if (into == &with)
                trafficLog.follow(&relay);
            else
                relay.disconnect(&trafficLog);
            for (int i = 0; i < batch; ++i) {
                const double millis = trip();
                if (millis < 0)
                    return false;
                into->push_back(millis);
            }
        }
    }
    relay.disconnect(&trafficLog);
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
    BenchProgram program("bench_trafficlog");
    if (!program.isReady())
        return 1;
    program.startStop();
    RelayControl &relay = *program.relay;
    QSerialPort paymentEnd;
    if (!program.openPaymentEnd(paymentEnd))
        return 1;
    QTest::qWait(200);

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
        if (!compare(relay, trafficLog, what.constData(), 1000, oneWay)) {
            fprintf(stderr, "block of %d bytes did not reach the pinpad whole\n", size);
            return 1;
        }
    }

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
        if (!compare(relay, trafficLog, what.constData(), 400, roundTrip)) {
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

    return 0;
}
