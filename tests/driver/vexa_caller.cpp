// Loads the simulated driver by path, as the program does, and makes the calls its command line
// names, one step an argument, for tests of a driver call that ends the process:
//   start              pinpad mode 2, connect, take the pinpad channel, open it
//   N                  N reads of the channel (a number)
//   crash:OPERATION:N  vexa_crash(OPERATION, N)
//   reader             a thread of its own makes one channel read; the program goes on once
//                      the driver has logged it
// and then closes the channel, disconnects, releases the driver, writes "reader returned" or
// "reader hangs" to its output after a reader step, and exits with 0. It exits with 2 when the
// driver does not load or a step is unknown.

#include <brevlibrary.h>
#include <ivexa.h>
#include <vexa_control.h>

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <thread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BREVLibrary<IVexa> library(QCoreApplication::applicationDirPath() + QLatin1String("/vexa"),
                               QStringLiteral("Vexa"));
    IVexa *driver = library.loadLibrary() ? library.createInterface(14) : nullptr;
    if (!driver)
        return 2;
    PinPadChannel *channel = nullptr;
    bool reader = false;
    static std::atomic<bool> readerReturned{false}; // static: the reader may outlive main()
    for (const QString &step : app.arguments().mid(1)) {
        bool isNumber = false;
        const int reads = step.toInt(&isNumber);
        if (isNumber) {
            char buffer[1024];
            for (int i = 0; i < reads && channel; ++i)
                channel->read(buffer, sizeof buffer);
        } else if (step == QLatin1String("start")) {
            driver->setPinPadMode(2);
            driver->setDeviceEnabled(1);
            driver->getPinPadChannel(&channel);
            if (channel)
                channel->open();
        } else if (step == QLatin1String("reader")) {
            if (!channel)
                return 2;
            reader = true;
            vexa_clear_call_log();
            std::thread([channel] {
                char buffer[16];
                channel->read(buffer, sizeof buffer);
                readerReturned = true;
            }).detach();
            while (!*vexa_call_log())
                QThread::msleep(10);
        } else if (step.startsWith(QLatin1String("crash:"))) {
            const QStringList parts = step.split(QLatin1Char(':'));
            vexa_crash(parts.value(1).toUtf8().constData(), parts.value(2).toInt());
        } else {
            return 2;
        }
    }
    if (channel)
        channel->close();
    driver->setDeviceEnabled(0);
    library.releaseInterface(driver);
    if (reader)
        std::puts(readerReturned ? "reader returned" : "reader hangs");
    return 0;
}
