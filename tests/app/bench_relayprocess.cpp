// What the relay's own process buys: the window's longest stall while the register's calls
// block (Start, Stop, the connection check, closing), how soon the program ends on SIGTERM with
// blocking and never-returning driver calls, and how soon bytes are relayed again after the
// driver crashes or hangs mid-relay.
//     QT_QPA_PLATFORM=offscreen build/bin/bench_relayprocess

#include "applicationnames.h"
#include "kovrelprocess.h"
#include "mainwindow.h"
#include "relayclient.h"
#include "remotevexa.h"
#include "virtualpair.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// One value feeds both the simulated link time-out and the printed heading. It stays well under
// measure's default limit of 60 s, so a step can sit through several blocked calls, five of them
// taking 50 s, and still be timed to its end.
const int blockingMillis = 10000;

// The longest gap between two beats of a 5 ms timer of this process's event loop while
// `until` is false, and the time it took; the wait ends after `limitMillis` at most.
struct Stall
{
    // Milliseconds, as is took. An event loop that is never held up still shows about 5, the
    // timer's own interval.
    double longestGap = 0;
    double took = 0;
};

// Reaching the limit is not reported apart: the figures come back as usual, with took at about
// limitMillis. Many callers drop the result and use this as a plain wait that keeps the window's
// events running.
Stall measure(const std::function<bool()> &until, int limitMillis = 60000)
{
    Stall stall;
    QElapsedTimer clock;
    clock.start();
    // Counting from the start of the wait, not from the first beat, makes a stall that delays the
    // first beat show as a gap.
    qint64 last = clock.nsecsElapsed();
    QTimer beat;
    // Coarse timers, Qt's default, may shift their beats, which would blur gaps of a few
    // milliseconds.
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        stall.longestGap = std::max(stall.longestGap, (now - last) / 1e6);
        last = now;
    });
    beat.start(5);
    while (!until() && clock.elapsed() < limitMillis)
        QTest::qWait(5);
    stall.took = clock.nsecsElapsed() / 1e6;
    return stall;
}

QString stateOf(const MainWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("relayStateLabel"))->text();
}

// The answer must equal the block exactly: for "ping", a returned "pingping" ends the wait but
// yields false. Input that came before the call is dropped, so an earlier try's echo already
// received does not count.
bool echoes(QSerialPort &end, const QByteArray &block, int timeoutMs)
{
    end.readAll();
    end.write(block);
    QByteArray back;
    QElapsedTimer clock;
    clock.start();
    // The port sends and receives through the event loop, so the wait has to run it; a plain sleep
    // would leave the block unsent.
    while (back.size() < block.size() && clock.elapsed() < timeoutMs) {
        QTest::qWait(5);
        back += end.readAll();
    }
    return back == block;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    setApplicationNames();
    // QSettings() finds its store by the application name. This name must be in place before the
    // clear() below, which would otherwise empty the program's own store.
    QCoreApplication::setApplicationName(QStringLiteral("bench_relayprocess"));
    VirtualPair pair;
    if (!pair.isReady())
        return 1;
    pair.useAsPortFolder();
    QSettings().clear();
    // The relay gets COM7; the benchmark plays the payment application on COM8, the pair's other
    // end.
    QSettings().setValue(QStringLiteral("Port"), 7);

    // The window's stalls, every register call blocking 10 s (the driver's switches in the
    // environment, so that a new relay process has them too); the default call limit.
    {
        QTemporaryDir switches;
        const QString down = switches.filePath(QStringLiteral("down"));
        // The file's existence is the switch: creating it, even empty, cuts the link, and removing
        // it restores the link.
        const auto setReachable = [&down](bool reachable) {
            QFile file(down);
            if (reachable)
                file.remove();
            else
                file.open(QIODevice::WriteOnly);
        };
        // Both variables are set before the window exists, because a process gets its environment
        // when it starts. The file they name can still be switched while that process runs.
        qputenv("KOVREL_SIM_LINK_TIMEOUT", QByteArray::number(blockingMillis));
        qputenv("KOVREL_SIM_LINK_FILE", down.toUtf8());
        setReachable(false);
        MainWindow window;
        auto *startStop = window.findChild<QPushButton *>(QStringLiteral("pbtnStartStop"));
        measure([&] { return stateOf(window) == QStringLiteral("Остановлено"); });
        printf("every register call blocking %d ms: the window's longest stall, and how long "
               "until it is told\n", blockingMillis);

        const auto errorLine = [&window] {
            return window.findChild<QLabel *>(QStringLiteral("errorLabel"))->text();
        };
        startStop->click();
        Stall stall = measure([&] { return !errorLine().isEmpty(); });
        printf("  Start                %7.1f ms stall, told after %8.1f ms: %s\n", stall.longestGap,
               stall.took, qPrintable(errorLine()));
        // The same button starts and stops, so the relay has to be at rest before the next click
        // can mean Start.
        measure([&] { return stateOf(window) == QStringLiteral("Остановлено"); });
        // Relaying, then the link lost: Stop's steps block.
        setReachable(true);
        startStop->click();
        measure([&] { return stateOf(window) == QStringLiteral("Работает"); });
        setReachable(false);
        measure([&] { return stateOf(window) == QStringLiteral("Нет связи с ККТ"); });
        // The wait above may also end at its limit, so the state actually reached is kept and
        // printed beside the figure for Stop.
        const QString before = stateOf(window);
        startStop->click();
        stall = measure([&] { return stateOf(window) == QStringLiteral("Остановлено"); });
        printf("  (relay %s before Stop)\n", qPrintable(before));
        printf("  Stop, link lost      %7.1f ms stall, told after %8.1f ms\n", stall.longestGap, stall.took);
        bool answered = false;
        QString checkFailure;
        // Connected before the question is asked, so that the answer cannot be missed. The
        // request's number is ignored, as only one question is put.
        QObject::connect(window.relayClient(), &RelayClient::answered,
                         [&](quint32, const QString &failure) {
                             answered = true;
                             checkFailure = failure;
                         });
        // The link is still down from the Stop step, so the check meets blocking calls too.
        window.relayClient()->ask(QStringLiteral("check"), {{QStringLiteral("port"), 1},
                                                            {QStringLiteral("protocol"), 0},
                                                            {QStringLiteral("baudRate"), 115200}});
        stall = measure([&] { return answered; });
        printf("  connection check     %7.1f ms stall, told after %8.1f ms: %s\n", stall.longestGap,
               stall.took, qPrintable(checkFailure));
        // Closing is to be timed with a relay to wind up, so it is brought to relaying again
        // before the link is cut.
        setReachable(true);
        startStop->click();
        measure([&] { return stateOf(window) == QStringLiteral("Работает"); });
        setReachable(false);
        measure([&] { return stateOf(window) == QStringLiteral("Нет связи с ККТ"); });
        bool closed = false;
        QObject::connect(&window, &MainWindow::shutDownDone, [&] { closed = true; });
        window.close();
        stall = measure([&] { return closed; });
        printf("  closing, relaying    %7.1f ms stall, ended after %8.1f ms\n", stall.longestGap, stall.took);
    }

    // Processes started from here on must not inherit the blocking link; the folder holding its
    // switch file is already gone.
    qunsetenv("KOVREL_SIM_LINK_TIMEOUT");
    qunsetenv("KOVREL_SIM_LINK_FILE");

    // Bytes relayed again after the driver crashes or hangs in a channel read.
    QSettings().setValue(QStringLiteral("Driver/CallLimit"), 3000);
    printf("driver failing mid-relay (call limit 3000 ms): bytes relayed again after\n");
    for (const char *failure : {"crash", "hang"}) {
        QTemporaryDir control;
        RemoteVexa vexa(control.path());
        // The window's relay has to find the same folder that vexa writes its orders to, so this
        // precedes the window.
        qputenv("KOVREL_SIM_CONTROL", control.path().toUtf8());
        MainWindow window;
        window.findChild<QPushButton *>(QStringLiteral("pbtnStartStop"))->click();
        measure([&] { return stateOf(window) == QStringLiteral("Работает"); });
        QSerialPort end(pair.path(QStringLiteral("COM8")));
        // One block must pass first, so that the figure below holds the recovery and not the first
        // start.
        if (!end.open(QIODevice::ReadWrite) || !echoes(end, "warm", 5000))
            return 1;
        // Started before the failure is ordered, so the figure also includes the time until a read
        // fails and this is noticed.
        QElapsedTimer clock;
        clock.start();
        if (qstrcmp(failure, "crash") == 0)
            vexa.crash(QStringLiteral("read"), 1);
        else
            vexa.hang(QStringLiteral("read"), 1);
        // Each try sends a new block and waits up to 200 ms, which limits how fine the figure is.
        // After 60 s the loop gives up and the time is printed all the same.
        while (!echoes(end, "ping", 200) && clock.elapsed() < 60000) {
        }
        printf("  %-5s                %8.1f ms\n", failure, clock.nsecsElapsed() / 1e6);
    }
    qunsetenv("KOVREL_SIM_CONTROL");

    // The whole program ending on SIGTERM while relaying, its driver calls blocking 20 s, or
    // Stop's disconnect never returning (a call limit of 10 minutes: only the bound ends it).
    printf("SIGTERM while relaying: the program exits after\n");
    // The program's own store names.
    setApplicationNames();
    for (const char *driver : {"blocking 20 s", "never returning"}) {
        QTemporaryDir home;
        QTemporaryDir control;
        RemoteVexa vexa(control.path());
        choosePort(home.path(), 7);
        // The program reads its store in another process, so the file is opened by path. The
        // temporary QSettings writes the value out when the statement ends, before the launch.
        QSettings(storeFileIn(home.path()), QSettings::IniFormat)
            .setValue(QStringLiteral("Driver/CallLimit"), 600000);
        KovrelProcess program(home.path(), pair.portFolder());
        // Starting from the program's own environment keeps what is already set there; QProcess
        // takes the result at launch.
        QProcessEnvironment environment = program.processEnvironment();
        environment.insert(vexa.environment().first, vexa.environment().second);
        program.setProcessEnvironment(environment);
        program.launch({"--start", "--minimized"}, QStringLiteral(KOVRELUTIL_PATH));
        QSerialPort end(pair.path(QStringLiteral("COM8")));
        QElapsedTimer up;
        up.start();
        while (!(end.isOpen() || end.open(QIODevice::ReadWrite)) && up.elapsed() < 10000)
            QTest::qWait(50);
        while (!echoes(end, "up", 500) && up.elapsed() < 30000) {
        }
        // The clock decides, not the last echo: one that arrives after 30 s still counts as a
        // failure.
        if (up.elapsed() >= 30000) {
            fprintf(stderr, "the program did not relay\n");
            return 1;
        }
        if (qstrcmp(driver, "blocking 20 s") == 0) {
            // The time-out is set before the link is cut, so the first call to meet the lost link
            // already blocks for 20 s. The pause then lets a call get stuck before the signal
            // comes.
            vexa.linkTimeout(20000);
            vexa.setReachable(false);
            QTest::qWait(2000);
        } else {
            // Nothing changes until this call is made, so the relay is still carrying bytes when
            // the signal arrives.
            vexa.hang(QStringLiteral("setDeviceEnabled"), 1);
        }
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(program.processId()), SIGTERM);
        // A figure near 120000 ms means the program had not ended, and the exit status then says
        // nothing.
        program.waitForFinished(120000);
        printf("  %-16s     %8.1f ms (exit status %d)\n", driver, clock.nsecsElapsed() / 1e6,
               program.exitCode());
    }
    return 0;
}
