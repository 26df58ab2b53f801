// KovrelRelayHost: the relay in a process of its own. Started by the window's process with the
// name of the local server it listens on and the settings store to use; loads the register
// driver from its own folder, runs the relay as the window tells it, and reports back. A driver
// call not back within the store's Driver/CallLimit ends it (status 3), and the window starts
// another. Signals from a terminal or a session are the window's to act on: the host ends when
// the window tells it or goes away.

#include "applicationnames.h"
#include "driversession.h"
#include "portlocation.h"
#include "relaycontrol.h"
#include "relayhost.h"
#include "relaylink.h"
#include "trafficlog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace {

constexpr int connectMillis = 10000;
// A driver call taking longer than this, unless the store says otherwise, hangs.
constexpr int defaultCallLimitMillis = 30000;

void printError(const QString &text)
{
    fprintf(stderr, "%s\n", qPrintable(text));
    fflush(stderr);
}

} // namespace

int main(int argc, char **argv)
{
    // The window's names: the same settings store.
    setApplicationNames();
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    const QCommandLineOption serverOption(
        QStringLiteral("server"), QCoreApplication::translate("main", "Имя канала окна программы."),
        QCoreApplication::translate("main", "имя"));
    const QCommandLineOption trafficLogOption(
        QStringLiteral("traffic-log"),
        QCoreApplication::translate("main", "Записывать весь обмен в файл kovrel-traffic.log в папке <папка>."),
        QCoreApplication::translate("main", "папка"));
    const QCommandLineOption storeOption(
        QStringLiteral("store"), QCoreApplication::translate("main", "Хранилище настроек окна программы."),
        QCoreApplication::translate("main", "имя"));
    parser.addOptions({serverOption, trafficLogOption, storeOption});
    if (!parser.parse(app.arguments())) {
        printError(parser.errorText());
        return int(RelayHostExit::Failed);
    }
    const QString serverName = parser.value(serverOption);
    if (serverName.isEmpty()) {
        printError(QCoreApplication::translate("main", "Не указано имя канала окна (--server)"));
        return int(RelayHostExit::Failed);
    }
#ifdef Q_OS_UNIX
    for (const int signalNumber : {SIGINT, SIGHUP, SIGTERM})
        std::signal(signalNumber, SIG_IGN);
#endif
    // A crash, or the window's end for a host that would not stop, leaves the relay's port
    // to the next host (on Windows: ends the process without an error box).
    leaveHeldPortOnFatalSignals();

    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(connectMillis)) {
        printError(QCoreApplication::translate("main", "Нет связи с окном программы (%1): %2")
                       .arg(serverName, socket.errorString()));
        return int(RelayHostExit::Failed);
    }
    const QString storeFile = parser.value(storeOption);
    const std::unique_ptr<QSettings> store = openSettingsStore(storeFile);

    // Made before the relay and gone after it, so that it sees the relay's last words.
    std::unique_ptr<TrafficLog> trafficLog;
    if (parser.isSet(trafficLogOption)) {
        trafficLog = std::make_unique<TrafficLog>(parser.value(trafficLogOption));
        // A driver that crashes or hangs ends this process without notice: every line is on
        // the disk as soon as it is known.
        trafficLog->setFlushInterval(0);
        trafficLog->flush();
        QObject::connect(trafficLog.get(), &TrafficLog::failed, &printError);
    }

    // The driver goes last: the relay's end closes its channel before the driver object is
    // released.
    DriverSession driver;
    // Nothing in the process can end a call that never returns: the host ends itself, and the
    // window, told by the status, starts another.
    const int callLimit = store->value(QStringLiteral("Driver/CallLimit"), defaultCallLimitMillis).toInt();
    driver.calls().startWatchdog(callLimit > 0 ? callLimit : defaultCallLimitMillis,
                                 [](const CallWatch::Call &call) {
        printError(QCoreApplication::translate("main", "Драйвер ККТ не отвечает: вызов %1 не вернулся за %2 мс")
                       .arg(QString::fromLatin1(call.name))
                       .arg(call.millis));
        leaveHeldPort();
        std::_Exit(int(RelayHostExit::DriverHung));
    });

    if (!driver.load()) {
        const QString text = driver.loadFailureText();
        printError(text);
        socket.write(RelayMessage::hello().frame());
        socket.write(RelayMessage::withText(RelayMessage::LoadFailed, text).frame());
        socket.waitForBytesWritten(connectMillis);
        return int(RelayHostExit::Failed);
    }
    const QString driverFailure = driver.bringUp(*store);

    RelayControl relay(driver.vexa(), storeFile);
    RelayHost host(&relay, driver.vexa(), &socket);
    if (trafficLog)
        host.setTrafficLog(trafficLog.get());
    if (!driverFailure.isNull())
        host.reportError(driverFailure);
    return app.exec();
}
