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

#include <algorithm>
#include <vector>

#include <sys/resource.h>

namespace {

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

namespace {

const QString entry = QStringLiteral("<-- 02 00 1F 41 42 43 44 45 46 47 ... (48б)");

// Entries per second while `count` entries are appended; events are handled every 1000.
double appendRate(MainWindow &window, int count)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        window.onLog(QtDebugMsg, entry);
        if (i % 1000 == 999)
            QCoreApplication::processEvents();
    }
    return count / (timer.nsecsElapsed() / 1e9);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    setApplicationNames();

    constexpr int total = 100000;
    constexpr int firstBatch = 500;
    constexpr int lastBatch = 10000;
    constexpr int chunk = 1000;

    // Before the cap a run is short and noisy: take the median of several fresh windows.
    std::vector<double> beforeCap;
    for (int run = 0; run < 21; ++run) {
        MainWindow fresh;
        fresh.show();
        if (!QTest::qWaitForWindowExposed(&fresh))
            return 1;
        beforeCap.push_back(appendRate(fresh, firstBatch));
    }

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    const double firstRate = appendRate(window, firstBatch);
    const long memoryAtCap = residentKiB();
    appendRate(window, total - firstBatch - lastBatch);
    const long memoryAtLastBatch = residentKiB();
    std::vector<double> atCap;
    for (int done = 0; done < lastBatch; done += chunk)
        atCap.push_back(appendRate(window, chunk));
    double lastRate = 0;
    for (double rate : atCap)
        lastRate += chunk / rate;
    lastRate = lastBatch / lastRate;

    printf("entries/s, first %d:                %.0f\n", firstBatch, firstRate);
    printf("entries/s, last %d:              %.0f\n", lastBatch, lastRate);
    printf("cost ratio (last / first):            %.2f\n", firstRate / lastRate);
    printf("median entries/s before the cap:      %.0f (21 fresh windows of %d)\n",
           median(beforeCap), firstBatch);
    printf("median entries/s at the cap:          %.0f (chunks of %d)\n", median(atCap), chunk);
    printf("median cost ratio (at / before cap):  %.2f\n", median(beforeCap) / median(atCap));
    printf("resident memory at cap:               %ld KiB\n", memoryAtCap);
    printf("resident memory at entry %d:       %ld KiB\n", total - lastBatch, memoryAtLastBatch);
    printf("resident memory at end:               %ld KiB\n", residentKiB());
    printf("peak resident memory:                 %ld KiB\n", peakKiB());
    return 0;
}
