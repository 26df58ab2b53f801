// Start-up of the real program, launched as a till launches it: the time from launching to a
// shown window whose event loop answers (a request to show the window, as a second launch
// sends it), without and with --start; with --start also the time until a byte the payment
// application wrote before the launch comes back from the simulated pinpad (this includes
// up to one 50 ms poll of the pinpad). Alternating launches, one run, each with a fresh store.
//     QT_QPA_PLATFORM=offscreen build/bin/bench_startup [launches]

#include "applicationnames.h"
#include "kovrelprocess.h"
#include "singleinstance.h"
#include "virtualpair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    setApplicationNames();
    const int launches = argc > 1 ? atoi(argv[1]) : 10;

    VirtualPair pair;
    if (!pair.isReady()) {
        fprintf(stderr, "%s\n", qPrintable(pair.errorString()));
        return 1;
    }
    QSerialPort paymentEnd;
    paymentEnd.setPortName(pair.path(QStringLiteral("COM8")));
    if (!paymentEnd.open(QIODevice::ReadWrite)) {
        fprintf(stderr, "cannot open the payment end\n");
        return 1;
    }

    std::vector<double> shown[2];
    std::vector<double> echoed;
    for (int i = 0; i < launches; ++i) {
        for (const bool start : {false, true}) {
            QTemporaryDir home;
            const QString store
                = home.filePath(QCoreApplication::organizationName() + QLatin1Char('/')
                                + QCoreApplication::applicationName() + ".conf");
            QSettings(store, QSettings::IniFormat).setValue(QStringLiteral("Port"), 7);
            paymentEnd.readAll();
            if (start)
                paymentEnd.write("x");

            KovrelProcess program(home.path(), pair.portFolder());
            QElapsedTimer timer;
            timer.start();
            program.launch(start ? QStringList{QStringLiteral("--start")} : QStringList());
            if (!SingleInstance(store).activateFirst(60000)) {
                fprintf(stderr, "the program did not come up\n");
                return 1;
            }
            shown[start].push_back(timer.nsecsElapsed() / 1e6);
            if (start) {
                QByteArray back;
                while (back.isEmpty() && timer.elapsed() < 60000) {
                    paymentEnd.waitForReadyRead(10);
                    back += paymentEnd.readAll();
                }
                if (back != "x") {
                    fprintf(stderr, "the relay did not start\n");
                    return 1;
                }
                echoed.push_back(timer.nsecsElapsed() / 1e6);
            }
        }
    }
    printf("launch to a shown, answering window (median of %d): %.0f ms; with --start: %.0f ms "
           "(ratio %.2f)\n",
           launches, median(shown[0]), median(shown[1]), median(shown[1]) / median(shown[0]));
    printf("with --start, launch to the first relayed byte back: %.0f ms\n", median(echoed));
    return 0;
}
