// The whole relay, as the payment application sees it: round trips from its end of a virtual
// pair through the main window, the simulated driver and its echoing pinpad, and back; then
// the program's memory after relaying 10 MB each way.
//     QT_QPA_PLATFORM=offscreen build/bin/bench_roundtrip [megabytes]

#include "applicationnames.h"
#include "mainwindow.h"
#include "residentmemory.h"
#include "vexa_control.h"
#include "virtualpair.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSerialPort>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cstdio>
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

    printf("round trip, payment end -> program -> echoing pinpad -> payment end\n");
    for (int size : {1, 64, 1024}) {
        std::vector<double> millis;
        const QByteArray block(size, 'k');
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer timer;
            timer.start();
            paymentEnd.write(block);
            QByteArray back;
            if (!receive(paymentEnd, size, back) || back != block) {
                fprintf(stderr, "block of %d bytes did not come back whole\n", size);
                return 1;
            }
            millis.push_back(timer.nsecsElapsed() / 1e6);
        }
        printf("  %4d bytes: p50 %.1f ms, p99 %.1f ms\n", size, percentile(millis, 0.5),
               percentile(millis, 0.99));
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
