#include "launchoptions.h"

#include <QFileInfo>

#include <cstdio>

namespace {
const QString helpName = QStringLiteral("help");
const QString versionName = QStringLiteral("version");
const QString startName = QStringLiteral("start");
const QString minimizedName = QStringLiteral("minimized");
const QString trafficLogName = QStringLiteral("traffic-log");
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
    });
}

LaunchOptions::Outcome LaunchOptions::parse(const QStringList &arguments)
{
    error.clear();
    if (!parser.parse(arguments)) {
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
    startRelay = parser.isSet(startName);
    startMinimized = parser.isSet(minimizedName);
    trafficFolder = parser.value(trafficLogName);
    if (parser.isSet(trafficLogName) && trafficFolder.isEmpty()) {
        error = tr("Не указана папка для --traffic-log");
        return Fail;
    }
    return Run;
}

std::optional<int> LaunchOptions::finish(Outcome outcome)
{
    switch (outcome) {
    case Run:
        return std::nullopt;
    case ShowHelp:
        parser.showHelp(0);
    case ShowVersion:
        parser.showVersion();
    case Fail:
        break;
    }
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    fprintf(stderr, "%s\n%s\n", qPrintable(error),
            qPrintable(tr("Справка по параметрам: %1 --help").arg(program)));
    return 1;
}
