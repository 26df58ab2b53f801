// Appends 100,000 one-line entries to the log view and reports what an entry costs before and
// at the line cap, and how memory behaves once the cap is reached. Run on the offscreen
// platform: QT_QPA_PLATFORM=offscreen build/bin/bench_logview

#include "applicationnames.h"
#include "mainwindow.h"
#include "residentmemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <sys/resource.h>

namespace {

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    setApplicationNames();
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    constexpr int total = 100000;
    constexpr int firstBatch = 500;
    constexpr int lastBatch = 10000;
    const QString entry = QStringLiteral("<-- 02 00 1F 41 42 43 44 45 46 47 ... (48б)");

    QElapsedTimer timer;
    qint64 firstNs = 0;
    qint64 lastNs = 0;
    long memoryAtCap = 0;
    long memoryAtLastBatch = 0;
    timer.start();
    for (int i = 0; i < total; ++i) {
        if (i == firstBatch) {
            firstNs = timer.nsecsElapsed();
            memoryAtCap = residentKiB();
        }
        if (i == total - lastBatch) {
            memoryAtLastBatch = residentKiB();
            timer.restart();
        }
        window.onLog(QtDebugMsg, entry);
        if (i % 1000 == 0)
            QCoreApplication::processEvents();
    }
    lastNs = timer.nsecsElapsed();

    const double firstRate = firstBatch / (firstNs / 1e9);
    const double lastRate = lastBatch / (lastNs / 1e9);
    printf("entries/s, first %d:     %.0f\n", firstBatch, firstRate);
    printf("entries/s, last %d:   %.0f\n", lastBatch, lastRate);
    printf("cost ratio (at cap / before cap): %.2f\n", firstRate / lastRate);
    printf("resident memory at cap:           %ld KiB\n", memoryAtCap);
    printf("resident memory at entry %d:   %ld KiB\n", total - lastBatch, memoryAtLastBatch);
    printf("resident memory at end:           %ld KiB\n", residentKiB());
    printf("peak resident memory:             %ld KiB\n", peakKiB());
    return 0;
}
