#include "launchoptions.h"

#include "console.h"

#include <QFileInfo>

namespace {
const QString helpName = QStringLiteral("help");
const QString versionName = QStringLiteral("version");
const QString startName = QStringLiteral("start");
const QString minimizedName = QStringLiteral("minimized");
const QString trafficLogName = QStringLiteral("traffic-log");
const QString statusName = QStringLiteral("status");
const QString quitName = QStringLiteral("quit");

// Qt's own options, which the application object reads and removes (QGuiApplication and
// QApplication document them). Ours are read before that object exists, so these are set aside
// here; Qt takes "--name" for "-name" and a value after "=" or as the next argument.
const QStringList qtOptionsWithValue
    = QStringLiteral("platform platformpluginpath platformtheme plugin qmljsdebugger "
                     "qwindowgeometry qwindowicon qwindowtitle session display geometry title "
                     "name style stylesheet")
          .split(QLatin1Char(' '));
const QStringList qtSwitches{"reverse", "widgetcount", "nograb", "dograb"};

// Copies the arguments in order, leaving out Qt's options and their values. For "prog -platform
// offscreen --start", "-platform" advances i past "offscreen", so "prog --start" remains;
// "-style=fusion" carries its value and drops one argument.
QStringList withoutQtOptions(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Whatever follows "--" is not an option, so even a later "-style" stays and parse()
        // reports it as a stray argument.
        if (argument == QLatin1String("--")) {
            kept += arguments.mid(i);
            break;
        }
        if (i == 0 || !argument.startsWith(QLatin1Char('-'))) {
            kept << argument;
            continue;
        }
        const QString option = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const QString name = option.section(QLatin1Char('='), 0, 0);
        if (qtOptionsWithValue.contains(name)) {
            // When the option comes last, this moves i past the end and the loop simply stops.
            if (!option.contains(QLatin1Char('=')))
                ++i;
        } else if (!qtSwitches.contains(option)) {
            // Unknown options stay in, so that the parser can reject them by name. A switch must
            // match whole: "-reverse=1" is kept too.
            kept << argument;
        }
    }
    return kept;
}

} // namespace

LaunchOptions::LaunchOptions()
{
    parser.setApplicationDescription(
        tr("Передаёт обмен платёжного приложения с виртуального порта на пин-пад ККТ Kovrel-5."));
    // The usual help and version options, described in the program's language.
    parser.addOptions({
        {{QStringLiteral("h"), helpName}, tr("Показать эту справку.")},
        {{QStringLiteral("v"), versionName}, tr("Показать версию программы.")},
        {startName, tr("Запустить ретрансляцию сразу после открытия окна.")},
        {minimizedName, tr("Открыть окно свёрнутым.")},
        {trafficLogName,
         tr("Записывать весь обмен в файл kovrel-traffic.log в папке <папка>. Обмен пин-пада может "
            "содержать данные карт: включайте только на время поиска неисправности."),
         tr("папка")},
        {statusName, tr("Показать состояние запущенной копии программы и выйти.")},
        {quitName, tr("Остановить ретрансляцию запущенной копии, как кнопка «Стоп», и закрыть её.")},
    });
}

QStringList LaunchOptions::arguments(int argc, char **argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

LaunchOptions::Outcome LaunchOptions::parse(const QStringList &arguments)
{
    error.clear();
    // As the user typed it: installed, the command is the link kovrelutil, not the program's
    // file it leads to.
    command = QFileInfo(arguments.value(0)).fileName();
    if (!parser.parse(withoutQtOptions(arguments))) {
        const QStringList unknown = parser.unknownOptionNames();
        error = unknown.isEmpty()
                    ? tr("Ошибка в командной строке: %1").arg(parser.errorText())
                    : tr("Неизвестный параметр: %1").arg(unknown.first());
        return Fail;
    }
    if (parser.isSet(helpName))
        return ShowHelp;
    if (parser.isSet(versionName))
        return ShowVersion;
    if (!parser.positionalArguments().isEmpty()) {
        error = tr("Лишний аргумент: %1").arg(parser.positionalArguments().first());
        return Fail;
    }
    if (parser.isSet(statusName) || parser.isSet(quitName)) {
        const QStringList launchOnly{startName, minimizedName, trafficLogName};
        for (const QString &name : launchOnly) {
            if (parser.isSet(name)) {
                error = tr("Параметр --%1 не сочетается с --status и --quit").arg(name);
                return Fail;
            }
        }
        if (parser.isSet(statusName) && parser.isSet(quitName)) {
            error = tr("Параметры --status и --quit не сочетаются");
            return Fail;
        }
        return parser.isSet(statusName) ? AskStatus : AskQuit;
    }
    startRelay = parser.isSet(startName);
    startMinimized = parser.isSet(minimizedName);
    trafficFolder = parser.value(trafficLogName);
    if (parser.isSet(trafficLogName) && trafficFolder.isEmpty()) {
        error = tr("Не указана папка для --traffic-log");
        return Fail;
    }
    // "--traffic-log --start" forgot the folder; card traffic must not go to "./--start".
    if (trafficFolder.startsWith(QLatin1Char('-'))) {
        error = tr("Папка для --traffic-log не может начинаться с «-»: %1").arg(trafficFolder);
        return Fail;
    }
    return Run;
}

std::optional<int> LaunchOptions::finish(Outcome outcome)
{
    switch (outcome) {
    case Run:
    case AskStatus:
    case AskQuit:
        return std::nullopt;
    case ShowHelp:
        // Started with nowhere to print (a shortcut): Qt's message box, which ends the process.
        if (!Console::attach())
            parser.showHelp(0);
        Console::print(Console::Output, parser.helpText().chopped(1));
        return 0;
    case ShowVersion:
        if (!Console::attach())
            parser.showVersion();
        Console::print(Console::Output, QCoreApplication::applicationName() + QLatin1Char(' ')
                                            + QCoreApplication::applicationVersion());
        return 0;
    case Fail:
        break;
    }
    const QString program = command.isEmpty()
        ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
        : command;
    Console::attach();
    Console::print(Console::Error, error);
    Console::print(Console::Error, tr("Справка по параметрам: %1 --help").arg(program));
    return 1;
}
