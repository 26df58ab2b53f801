#pragma once

// The relay benchmarks' figures for the two pacings of the channel worker, side by side: the
// fixed 50 ms beat and reading when due, with how many times better the second is; and the
// clock they are taken with.

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

inline double millis(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

inline double millisSince(std::chrono::steady_clock::time_point start,
                          std::chrono::steady_clock::time_point end)
{
    return millis(end - start);
}

inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5))];
}

inline double mean(const std::vector<double> &values)
{
    double sum = 0;
    for (const double value : values)
        sum += value;
    return sum / values.size();
}

inline void printPacingHeader()
{
    printf("  %-36s %10s %10s %-5s  %-7s %s\n", "", "fixed 50ms", "when due", "", "better",
           "target (when due)");
}

// `target`, when given, is what reading when due should reach, shown beside the figures.
inline void printPacingRow(const char *what, double fixed, double due, const char *unit,
                           bool higherIsBetter = false, const char *target = nullptr)
{
    const double ratio = higherIsBetter ? due / fixed : fixed / due;
    if (target)
        printf("  %-36s %10.3f %10.3f %-5s  x%-6.1f %s\n", what, fixed, due, unit, ratio, target);
    else
        printf("  %-36s %10.3f %10.3f %-5s  x%.1f\n", what, fixed, due, unit, ratio);
}

// p50 and p99 of round trips, in ms, by block size.
inline void printRoundTrips(const std::map<int, std::vector<double>> &fixed,
                            const std::map<int, std::vector<double>> &due)
{
    for (const auto &[size, times] : fixed) {
        for (const double p : {0.5, 0.99}) {
            const QByteArray what
                = QStringLiteral("round trip %1 B p%2").arg(size).arg(p * 100).toUtf8();
            printPacingRow(what.constData(), percentile(times, p), percentile(due.at(size), p),
                           "ms");
        }
    }
}
