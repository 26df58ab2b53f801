// How fast the relay mends itself: from the virtual pair's return, and from the register's
// return, to the first block relayed again; and the CPU of a relay waiting for its port.
// Last, a register link lost with every driver call over it blocking 3 s, as a real driver
// waits out its link time-out, for both pacings side by side: over 30 s of reconnection
// attempts, the longest the GUI thread goes without serving its event loop, and how soon a
// block from the payment application is told relayed or dropped (it waits behind at most the one
// channel call under way when it came).
//     QT_QPA_PLATFORM=offscreen build/bin/bench_recovery [rounds]

#include "benchprogram.h"
#include "pacingtable.h"
#include "relaycontrol.h"
#include "vexa_control.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSerialPort>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <tuple>
#include <vector>

namespace {

QString state(const RelayControl &relay)
{
    return relay.stateText();
}

bool waitForState(const RelayControl &window, const QString &text, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (state(window) != text && timer.elapsed() < timeoutMs)
        serveEvents(5);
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
            serveEvents(2);
            continue;
        }
        end.write("x");
        serveEvents(2);
        if (!end.readAll().isEmpty()) {
            const double millis = timer.nsecsElapsed() / 1e6;
            // The echoes of the blocks still under way must not answer the next round.
            serveEvents(300);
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

using Clock = std::chrono::steady_clock;

struct BlockedLink
{
    double secondsUntilLost = 0;
    int attempts = 0;
    double longestGuiGap = 0; // ms between two beats of a 10 ms timer in the GUI thread
    std::vector<double> portTaken; // ms from the payment end's write to the block being told
};

const int linkTimeout = 3000; // ms
const int attemptsSpan = 30; // s

// Runs the relay with the given pacing into a lost link whose calls block, and back.
bool measureBlockedLink(BenchProgram &program, bool fixedPoll, BlockedLink &figures)
{
    const RelayControl &window = *program.relay;
    QSettings().setValue(QStringLiteral("Relay/FixedPoll"), fixedPoll);
    program.startStop();
    if (!waitForState(window, QStringLiteral("Работает")))
        return false;

    Clock::time_point lastBeat = Clock::now();
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        figures.longestGuiGap = std::max(figures.longestGuiGap, millisSince(lastBeat, now));
        lastBeat = now;
    });
    std::vector<Clock::time_point> taken;
    const QMetaObject::Connection noting = QObject::connect(
        &window, &RelayControl::blockToPinPad,
        [&taken](const QByteArray &, bool) { taken.push_back(Clock::now()); });

    // The payment application writes a byte every 200 ms from its own thread, from the link's
    // loss until 30 s of attempts have passed.
    std::atomic<bool> paying{true};
    std::vector<Clock::time_point> sent;
    std::unique_ptr<QThread> paymentApplication(QThread::create([&] {
        QSerialPort end;
        program.openPaymentEnd(end);
        while (paying) {
            sent.push_back(Clock::now());
            end.write("p");
            end.waitForBytesWritten(1000);
            QThread::msleep(200);
        }
    }));

    vexa_link_timeout(linkTimeout);
    vexa_clear_call_log();
    lastBeat = Clock::now();
    beat.start();
    const Clock::time_point lost = Clock::now();
    vexa_set_reachable(0);
    paymentApplication->start();
    const bool seenLost = waitForState(window, QStringLiteral("Нет связи с ККТ"), 60000);
    figures.secondsUntilLost = millisSince(lost, Clock::now()) / 1000;
    serveEvents(attemptsSpan * 1000);
    paying = false;
    while (!paymentApplication->isFinished())
        serveEvents(5);
    beat.stop();
    QObject::disconnect(noting);
    figures.attempts
        = int(QString::fromUtf8(vexa_call_log()).count(QStringLiteral("setPinPadMode(")));
    for (size_t i = 0; i < std::min(sent.size(), taken.size()); ++i)
        figures.portTaken.push_back(millisSince(sent[i], taken[i]));
    if (sent.size() != taken.size())
        fprintf(stderr, "%zu blocks written, %zu taken\n", sent.size(), taken.size());

    vexa_link_timeout(0);
    vexa_set_reachable(1);
    const bool back = waitForState(window, QStringLiteral("Работает"));
    program.startStop();
    QSettings().remove(QStringLiteral("Relay/FixedPoll"));
    return seenLost && back && !figures.portTaken.empty();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    BenchProgram program("bench_recovery");
    if (!program.isReady())
        return 1;
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    program.startStop();
    const RelayControl &window = *program.relay;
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
        serveEvents(2000 + 137 * i); // the return meets the retry anywhere in its second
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
        serveEvents(2500 + 300 * i); // past the first attempt, into the 4 s wait
        vexa_set_reachable(1);
        linkReturn.push_back(untilEchoed(paymentPath));
    }

    summary("pair back -> first byte relayed", portReturn);
    summary("register back -> first byte relayed (attempts 2 s, then 4 s apart)", linkReturn);
    std::sort(waitingCpu.begin(), waitingCpu.end());
    printf("waiting for the port: median %.2f%% of one core\n", waitingCpu[waitingCpu.size() / 2]);

    program.startStop();
    BlockedLink fixed;
    BlockedLink due;
    for (const auto &[fixedPoll, figures] : {std::pair{true, &fixed}, std::pair{false, &due}}) {
        if (!measureBlockedLink(program, fixedPoll, *figures)) {
            fprintf(stderr, "the relay did not ride out the blocking lost link\n");
            return 1;
        }
    }
    printf("register link lost, every driver call over it blocking %d ms; %d s of attempts\n",
           linkTimeout, attemptsSpan);
    printPacingHeader();
    printPacingRow("until the link counts as lost", fixed.secondsUntilLost, due.secondsUntilLost,
                   "s");
    printPacingRow("reconnection attempts", fixed.attempts, due.attempts, "");
    printPacingRow("longest GUI event-loop gap", fixed.longestGuiGap, due.longestGuiGap, "ms",
                   false, "<= 100");
    for (const auto &[p, what, target] : {std::tuple{0.5, "port -> block told p50", ""},
                                          std::tuple{0.99, "port -> block told p99", ""},
                                          std::tuple{1.0, "port -> block told max", "<= 3010"}}) {
        printPacingRow(what, percentile(fixed.portTaken, p), percentile(due.portTaken, p), "ms",
                       false, *target ? target : nullptr);
    }
    return 0;
}
