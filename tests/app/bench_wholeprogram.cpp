// The whole program from outside, for one or more builds side by side (today's and an older
// one, say): the real KovrelUtil with the simulated register beside it, relaying between a
// fresh virtual pair and the echoing pinpad. Per program: the round trip of a 32-byte block with
// an instant pinpad, and the lag for a pinpad that answers 0-250 ms late (the exchange's time
// less the pinpad's think time, the same seeded sequence for every program). Programs take
// turns, batch by batch, in one run.
//     QT_QPA_PLATFORM=offscreen build/bin/bench_wholeprogram PROGRAM [PROGRAM...] [--rounds N]

#include "applicationnames.h"
#include "kovrelprocess.h"
#include "virtualpair.h"

#include <pinpad_think.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

const unsigned seed = 17;

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[size_t(share * (values.size() - 1))];
}

// One launch of `program` relaying; `rounds` exchanges, each block back whole. Returns each
// exchange's milliseconds less its think time, or nothing on a failure.
std::vector<double> exchanges(const QString &program, bool thinking, int rounds)
{
    VirtualPair pair;
    QTemporaryDir home;
    if (!pair.isReady() || !home.isValid())
        return {};
    choosePort(home.path(), 7);
    KovrelProcess relay(home.path(), pair.portFolder());
    QProcessEnvironment environment = relay.processEnvironment();
    environment.insert(QStringLiteral("KOVREL_SIM_PINPAD_THINK"),
                       thinking ? QStringLiteral("0-250") : QStringLiteral("0-0"));
    environment.insert(QStringLiteral("KOVREL_SIM_PINPAD_SEED"), QString::number(seed));
    relay.setProcessEnvironment(environment);
    relay.launch({"--start", "--minimized"}, program);

    QSerialPort end(pair.path(QStringLiteral("COM8")));
    if (!end.open(QIODevice::ReadWrite))
        return {};
    pinpad::ThinkTime think(0, thinking ? 250 : 0, seed);
    const QByteArray block(32, 'k');
    std::vector<double> lags;
    QElapsedTimer clock;
    for (int i = -1; i < rounds; ++i) {
        end.readAll();
        clock.start();
        end.write(block);
        QByteArray back;
        while (back.size() < block.size() && clock.elapsed() < 20000) {
            end.waitForReadyRead(5);
            back += end.readAll();
        }
        if (back != block)
            return {};
        const double millis = clock.nsecsElapsed() / 1e6;
        const double thought = thinking ? double(think.next()) : 0;
        // The first exchange waits for the relay to come up: it only starts the sequence.
        if (i >= 0)
            lags.push_back(millis - thought);
        QThread::msleep(20);
    }
    return lags;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    setApplicationNames();
    QStringList programs;
    int rounds = 40;
    const QStringList arguments = app.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--rounds") && i + 1 < arguments.size())
            rounds = arguments.at(++i).toInt();
        else
            programs << arguments.at(i);
    }
    if (programs.isEmpty()) {
        fprintf(stderr, "usage: bench_wholeprogram PROGRAM [PROGRAM...] [--rounds N]\n");
        return 1;
    }
    std::map<QString, std::vector<double>> instant;
    std::map<QString, std::vector<double>> late;
    for (int batch = 0; batch < 3; ++batch) {
        for (const QString &program : programs) {
            for (const bool thinking : {false, true}) {
                const std::vector<double> lags = exchanges(program, thinking, rounds);
                if (lags.empty()) {
                    fprintf(stderr, "%s did not relay\n", qPrintable(program));
                    return 1;
                }
                auto &into = thinking ? late[program] : instant[program];
                into.insert(into.end(), lags.begin(), lags.end());
            }
        }
    }
    for (const QString &program : programs) {
        printf("%s\n  round trip, instant pinpad:   p50 %6.2f ms, p90 %6.2f ms (%zu)\n"
               "  lag, answers 0-250 ms late:   p50 %6.2f ms, p90 %6.2f ms (%zu)\n",
               qPrintable(program), percentile(instant[program], 0.5),
               percentile(instant[program], 0.9), instant[program].size(),
               percentile(late[program], 0.5), percentile(late[program], 0.9),
               late[program].size());
    }
    return 0;
}
