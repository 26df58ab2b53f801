#include "applicationnames.h"
#include "console.h"
#include "launchoptions.h"
#include "mainwindow.h"
#include "qttranslations.h"
#include "runningcopy.h"
#include "shutdownrequests.h"
#include "singleinstance.h"
#include "systemlog.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTimer>

namespace {

// The program ends within this long of a request to end, whatever the driver does.
constexpr int shutdownMillis = 5000;

// A till runs the program unattended: what goes wrong is also said on standard error, where a
// session's or a service's log keeps it.
void printError(const QString &text)
{
    Console::print(Console::Error, text);
}

} // namespace

int main(int argc, char **argv)
{
    setApplicationNames();

    // Read before the application object, which needs a display: help, the version and a
    // wrong option must work from a console or a service without one.
    LaunchOptions options;
    const LaunchOptions::Outcome outcome = options.parse(LaunchOptions::arguments(argc, argv));
    if (outcome != LaunchOptions::Run) {
        QCoreApplication core(argc, argv);
        // Qt's words of the help and of an option's error in Russian too: read again with them.
        installQtTranslations();
        options.parse(core.arguments());
        // Only prints, and ends: to the console it was started from on Windows too.
        Console::attach();
        if (outcome == LaunchOptions::AskStatus || outcome == LaunchOptions::AskQuit) {
            SingleInstance instance(QSettings().fileName());
            return outcome == LaunchOptions::AskStatus ? RunningCopy::printStatus(instance)
                                                       : RunningCopy::quit(instance);
        }
        return options.finish(outcome).value_or(0);
    }

    // The program's messages reach the system log from here on; a window system that cannot
    // start, with no display, ends the launch with one line.
    SystemLog::install();
    QApplication app(argc, argv);
    SystemLog::windowSystemStarted();
    installQtTranslations();
    // The same options again, now with the arguments as the system gave them (on Windows, argv
    // holds the folder's name only in the local code page).
    options.parse(app.arguments());

    // One copy per settings store: a second launch shows the first copy's window instead.
    SingleInstance instance(QSettings().fileName());
    if (!instance.claim()) {
        // This copy ends here: its word goes to the console it was started from.
        Console::attach();
        const bool shown = instance.activateFirst();
        printError(shown ? QObject::tr("Программа уже запущена: показано её окно.")
                         : QObject::tr("Программа уже запущена, но не отвечает."));
        return shown ? 0 : 1;
    }

    const QString mode = options.start() ? QObject::tr("ретрансляция без участия кассира (--start)")
                                         : QObject::tr("ретрансляция по кнопке «Старт»");
    qCInfo(programLog).noquote() << QObject::tr("Программа запущена, версия %1: %2")
                                        .arg(QCoreApplication::applicationVersion(), mode);
    int result = 0;
    {
        MainWindow window(options.trafficLogFolder());
        window.setWindowTitle(QCoreApplication::applicationName());
        QObject::connect(&instance, &SingleInstance::activationRequested, &window,
                         [&window] { SingleInstance::bringToFront(&window); });
        window.showWhenReady(options.minimized());
        if (!instance.listen()) {
            printError(instance.errorText());
            window.setErrorText(instance.errorText());
        }
        if (options.start())
            QTimer::singleShot(0, &window, &MainWindow::startRelayUnattended);
        instance.setStatusReport(
            [&] { return QJsonDocument(window.statusReport()).toJson(QJsonDocument::Compact); });
        // The session's end, the system going down, a kill or --quit from a shell: the relay
        // stops as Stop stops it, in its own process, which writes out the traffic file. The
        // driver may hang in Stop's steps: the program ends within 5 s whatever it does.
        const auto shutDown = [&](const QString &reason) {
            window.shutDown(reason);
            QTimer::singleShot(shutdownMillis, qApp, [] { QCoreApplication::exit(0); });
        };
        ShutdownRequests shutdown;
        QObject::connect(&shutdown, &ShutdownRequests::requested, &window, shutDown);
        QObject::connect(&instance, &SingleInstance::quitRequested, &window,
                         [&] { shutDown(QObject::tr("запрос --quit")); });
        QObject::connect(&window, &MainWindow::shutDownDone, qApp, [] { QCoreApplication::exit(0); });
        result = app.exec();
        qCInfo(programLog).noquote()
            << QObject::tr("Программа завершена: %1").arg(window.endReason());
    }
    return result;
}
