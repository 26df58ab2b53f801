#pragma once

// The relay as its process runs it, for the relay benchmarks: the simulated register driver
// loaded by path and brought up as the relay host does, the relay, a settings store of the
// benchmark's own pointed at COM7 of a fresh virtual pair, and the payment application's end,
// COM8.

#include "applicationnames.h"
#include "driversession.h"
#include "relaycontrol.h"
#include "vexa_control.h"
#include "virtualpair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSerialPort>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <memory>

class BenchProgram
{
public:
    // After the application object; `name` keeps the store apart from other programs'.
    explicit BenchProgram(const char *name)
    {
        QStandardPaths::setTestModeEnabled(true);
        setApplicationNames();
        QCoreApplication::setApplicationName(QString::fromLatin1(name));
        if (!pair.isReady()) {
            fprintf(stderr, "%s\n", qPrintable(pair.errorString()));
            return;
        }
        pair.useAsPortFolder();
        QSettings().setValue(QStringLiteral("Port"), 7);
        vexa_reset();
        if (!driver.load()) {
            fprintf(stderr, "%s\n", qPrintable(driver.loadFailureText()));
            return;
        }
        driver.bringUp(QSettings());
        relay = std::make_unique<RelayControl>(driver.vexa());
    }

    bool isReady() const { return relay != nullptr; }

    // As the Start/Stop button.
    void startStop()
    {
        if (relay->isActive())
            relay->stop();
        else
            relay->start();
    }

    QString paymentEndPath() const { return pair.path(QStringLiteral("COM8")); }

    // Opens the payment end, or says why not.
    bool openPaymentEnd(QSerialPort &end) const
    {
        end.setPortName(paymentEndPath());
        if (end.open(QIODevice::ReadWrite))
            return true;
        fprintf(stderr, "cannot open the payment end\n");
        return false;
    }

    VirtualPair pair;
    DriverSession driver;
    std::unique_ptr<RelayControl> relay;
};

// Runs the event loop for this long, waiting in it as the program's own loop does (QTest::qWait
// sleeps up to 10 ms between its passes, which would show in any figure of the loop's service).
inline void serveEvents(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits, running the event loop, until `size` bytes have arrived at the payment end.
inline bool receive(QSerialPort &end, qsizetype size, QByteArray &into, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (into.size() < size && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        into += end.readAll();
    }
    return into.size() >= size;
}
