// How fast the relay mends itself: from the virtual pair's return, and from the register's
// return, to the first block relayed again; and the CPU of a relay waiting for its port.
//     QT_QPA_PLATFORM=offscreen build/bin/bench_recovery [rounds]

#include "benchprogram.h"
#include "vexa_control.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

QString state(const MainWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("relayStateLabel"))->text();
}

bool waitForState(const MainWindow &window, const QString &text, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (state(window) != text && timer.elapsed() < timeoutMs)
        QTest::qWait(5);
    return state(window) == text;
}

// Milliseconds until a one-byte block sent again and again from the payment end comes back.
double untilEchoed(const QString &paymentPath)
{
    QElapsedTimer timer;
    timer.start();
    QSerialPort end;
    end.setPortName(paymentPath);
    while (timer.elapsed() < 30000) {
        if (!end.isOpen() && !end.open(QIODevice::ReadWrite)) {
            QTest::qWait(2);
            continue;
        }
        end.write("x");
        QTest::qWait(2);
        if (!end.readAll().isEmpty()) {
            const double millis = timer.nsecsElapsed() / 1e6;
            // The echoes of the blocks still under way must not answer the next round.
            QTest::qWait(300);
            end.readAll();
            return millis;
        }
    }
    return -1;
}

void summary(const char *what, std::vector<double> values)
{
    printf("%s:", what);
    for (const double value : values)
        printf(" %.0f", value);
    std::sort(values.begin(), values.end());
    printf(" ms; median %.0f ms, max %.0f ms\n", values[values.size() / 2], values.back());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    BenchProgram program("bench_recovery");
    if (!program.isReady())
        return 1;
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    program.startStop()->click();
    const MainWindow &window = *program.window;
    VirtualPair &pair = program.pair;
    const QString paymentPath = program.paymentEndPath();

    std::vector<double> portReturn;
    std::vector<double> waitingCpu;
    for (int i = 0; i < rounds; ++i) {
        pair.stop();
        if (!waitForState(window, QStringLiteral("Ожидание порта COM7")))
            return 1;
        const std::clock_t cpuStart = std::clock();
        QElapsedTimer idle;
        idle.start();
        QTest::qWait(2000 + 137 * i); // the return meets the retry anywhere in its second
        waitingCpu.push_back(100.0 * (std::clock() - cpuStart) / CLOCKS_PER_SEC
                             / (idle.elapsed() / 1000.0));
        if (!pair.start())
            return 1;
        portReturn.push_back(untilEchoed(paymentPath));
    }

    std::vector<double> linkReturn;
    for (int i = 0; i < rounds; ++i) {
        vexa_set_reachable(0);
        if (!waitForState(window, QStringLiteral("Нет связи с ККТ")))
            return 1;
        QTest::qWait(2500 + 300 * i); // past the first attempt, into the 4 s wait
        vexa_set_reachable(1);
        linkReturn.push_back(untilEchoed(paymentPath));
    }

    summary("pair back -> first byte relayed", portReturn);
    summary("register back -> first byte relayed (attempts 2 s, then 4 s apart)", linkReturn);
    std::sort(waitingCpu.begin(), waitingCpu.end());
    printf("waiting for the port: median %.2f%% of one core\n", waitingCpu[waitingCpu.size() / 2]);
    return 0;
}
