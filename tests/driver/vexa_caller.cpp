// Loads the simulated driver by path, as the program does, and makes the calls its command line
// names, one step an argument, for tests of a driver call that ends the process and of the
// driver steered from another process:
//   start              pinpad mode 2, connect, take the pinpad channel, open it
//   N                  N reads of the channel (a number)
//   crash:OPERATION:N  vexa_crash(OPERATION, N)
//   reader             a thread of its own makes one channel read; the program goes on once
//                      the driver has logged it
//   serve              from then on the steps come from the standard input, one a line, until
//                      it ends; each is answered by one line on the standard output: "ok", or
//                      what the call gave for the steps below
// Steps that print what the call gave, never an empty line (a call that throws prints "threw"):
//   status             queryDeviceStatus's result
//   mode:N             setPinPadMode(N)'s result
//   connect            setDeviceEnabled(1)'s result
//   error              the last error: getResultCode's code, a blank, getResultDescription's text
//   setting:NAME       getDeviceSingleSetting(NAME)'s result (the text's length, or a failure),
//                      a blank, and the text
//   read               one channel read of 1024 bytes: its result (a count, or a failure), a
//                      blank, and the bytes in hexadecimal
// and then closes the channel, disconnects, releases the driver, writes "reader returned" or
// "reader hangs" to its output after a reader step, and exits with 0. It exits with 2 when the
// driver does not load or a step is unknown.

#include <brevlibrary.h>
#include <ivexa.h>
#include <vexa_control.h>

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>

namespace {

using ULMO::Vexa::VexaChar;

// A driver getter's text.
QString driverText(const std::basic_string<VexaChar> &buffer, int length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer.data()),
                              std::clamp<qsizetype>(length, 0, qsizetype(buffer.size()) - 1));
}

class Caller
{
public:
    explicit Caller(IVexa *driver)
        : driver(driver)
    {
    }

    // Makes the calls of one step: what they gave for a step that prints it, an empty text for
    // one that does not, nothing for an unknown step.
    std::optional<QByteArray> step(const QString &step)
    {
        try {
            return calls(step);
        } catch (const std::exception &) {
            return QByteArray("threw");
        }
    }

    // The end of every run.
    void finish()
    {
        if (channel)
            channel->close();
        driver->setDeviceEnabled(0);
    }

    bool reader = false;
    static inline std::atomic<bool> readerReturned{false}; // the reader may outlive main()

private:
    std::optional<QByteArray> calls(const QString &step)
    {
        const QString name = step.section(QLatin1Char(':'), 0, 0);
        const QString argument = step.section(QLatin1Char(':'), 1);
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
                return std::nullopt;
            reader = true;
            vexa_clear_call_log();
            std::thread([channel = channel] {
                char buffer[16];
                channel->read(buffer, sizeof buffer);
                readerReturned = true;
            }).detach();
            while (!*vexa_call_log())
                QThread::msleep(10);
        } else if (name == QLatin1String("crash")) {
            vexa_crash(argument.section(QLatin1Char(':'), 0, 0).toUtf8().constData(),
                       argument.section(QLatin1Char(':'), 1).toInt());
        } else if (step == QLatin1String("status")) {
            return QByteArray::number(driver->queryDeviceStatus());
        } else if (name == QLatin1String("mode")) {
            return QByteArray::number(driver->setPinPadMode(argument.toInt()));
        } else if (step == QLatin1String("connect")) {
            return QByteArray::number(driver->setDeviceEnabled(1));
        } else if (step == QLatin1String("error")) {
            int code = 0;
            driver->getResultCode(&code);
            std::basic_string<VexaChar> text(1024, 0);
            const int length = driver->getResultDescription(text.data(), int(text.size()));
            return QByteArray::number(code) + ' ' + driverText(text, length).toUtf8();
        } else if (name == QLatin1String("setting")) {
            std::basic_string<VexaChar> text(1024, 0);
            const std::u16string setting = argument.toStdU16String();
            const int length = driver->getDeviceSingleSetting(
                reinterpret_cast<const VexaChar *>(setting.c_str()), text.data(), int(text.size()));
            return QByteArray::number(length) + ' ' + driverText(text, length).toUtf8();
        } else if (step == QLatin1String("read")) {
            char buffer[1024];
            const int count = channel ? channel->read(buffer, sizeof buffer) : -1000;
            return QByteArray::number(count) + ' ' + QByteArray(buffer, std::max(count, 0)).toHex();
        } else {
            return std::nullopt;
        }
        return QByteArray();
    }

    IVexa *driver;
    PinPadChannel *channel = nullptr;
};

// The steps of the standard input, each answered at once.
bool serve(Caller &caller)
{
    std::string line(4096, '\0');
    while (std::fgets(line.data(), int(line.size()), stdin)) {
        const std::optional<QByteArray> output
            = caller.step(QString::fromUtf8(line.c_str()).trimmed());
        if (!output)
            return false;
        std::printf("%s\n", output->isEmpty() ? "ok" : output->constData());
        std::fflush(stdout);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BREVLibrary<IVexa> library(QCoreApplication::applicationDirPath() + QLatin1String("/vexa"),
                               QStringLiteral("Vexa"));
    IVexa *driver = library.loadLibrary() ? library.createInterface(14) : nullptr;
    if (!driver)
        return 2;
    Caller caller(driver);
    for (const QString &step : app.arguments().mid(1)) {
        if (step == QLatin1String("serve")) {
            if (!serve(caller))
                return 2;
            continue;
        }
        const std::optional<QByteArray> output = caller.step(step);
        if (!output)
            return 2;
        if (!output->isEmpty())
            std::printf("%s\n", output->constData());
    }
    caller.finish();
    library.releaseInterface(driver);
    if (caller.reader)
        std::puts(Caller::readerReturned ? "reader returned" : "reader hangs");
    return 0;
}
