// KovrelRelayHost: the relay in a process of its own. Started by the window's process with the
// name of the local server it listens on; loads the register driver from its own folder, runs
// the relay as the window tells it, and reports back. The window's process can end it whenever
// a driver call hangs, and start another.

#include "applicationnames.h"
#include "driversession.h"
#include "relaycontrol.h"
#include "relayhost.h"
#include "relaylink.h"
#include "trafficlog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QSettings>

#include <cstdio>
#include <memory>

namespace {

constexpr int connectMillis = 10000;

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
    parser.addOptions({serverOption, trafficLogOption});
    if (!parser.parse(app.arguments())) {
        printError(parser.errorText());
        return 1;
    }
    const QString serverName = parser.value(serverOption);
    if (serverName.isEmpty()) {
        printError(QCoreApplication::translate("main", "Не указано имя канала окна (--server)"));
        return 1;
    }

    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(connectMillis)) {
        printError(QCoreApplication::translate("main", "Нет связи с окном программы (%1): %2")
                       .arg(serverName, socket.errorString()));
        return 1;
    }

    // Made before the relay and gone after it, so that it sees the relay's last words.
    std::unique_ptr<TrafficLog> trafficLog;
    if (parser.isSet(trafficLogOption)) {
        trafficLog = std::make_unique<TrafficLog>(parser.value(trafficLogOption));
        QObject::connect(trafficLog.get(), &TrafficLog::failed, &printError);
    }

    // The driver goes last: the relay's end closes its channel before the driver object is
    // released.
    DriverSession driver;
    if (!driver.load()) {
        const QString text = driver.loadFailureText();
        printError(text);
        socket.write(RelayMessage::hello().frame());
        socket.write(RelayMessage::errorOccurred(text).frame());
        socket.waitForBytesWritten(connectMillis);
        return 1;
    }
    const QString driverFailure = driver.bringUp(QSettings());

    RelayControl relay(driver.vexa());
    RelayHost host(&relay, &socket);
    if (trafficLog)
        host.setTrafficLog(trafficLog.get());
    if (!driverFailure.isNull())
        host.reportError(driverFailure);
    return app.exec();
}
