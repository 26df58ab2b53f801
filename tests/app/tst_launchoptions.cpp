// The command line: the options of one launch, what ends a launch at once and with which exit
// status, in process and on the real program; and the real program launched the way a till
// starts it, relaying and writing its traffic file without a click.

#include "applicationnames.h"
#include "filetext.h"
#include "kovrelprocess.h"
#include "launchoptions.h"
#include "virtualpair.h"

#include <QLibraryInfo>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class tst_LaunchOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void program_data();
    void program();
    void withoutDisplay_data();
    void withoutDisplay();
    void startWaitsForPairWithoutClick();

private:
    QTemporaryDir config;
};

void tst_LaunchOptions::initTestCase()
{
    setApplicationNames();
    QVERIFY(config.isValid());
}

void tst_LaunchOptions::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("exitStatus"); // -1: the launch goes on
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("error");

    const auto run = [](const char *name, const QStringList &arguments, bool start,
                        bool minimized, const QString &folder) {
        QTest::newRow(name) << arguments << int(LaunchOptions::Run) << -1 << start << minimized
                            << folder << QString();
    };
    const auto ends = [](const char *name, const QStringList &arguments,
                         LaunchOptions::Outcome outcome, int status, const QString &error) {
        QTest::newRow(name) << arguments << int(outcome) << status << false << false << QString()
                            << error;
    };

    run("nothing", {}, false, false, QString());
    run("start", {"--start"}, true, false, QString());
    run("minimized", {"--minimized"}, false, true, QString());
    run("till autostart", {"--start", "--minimized"}, true, true, QString());
    run("traffic log, separate value", {"--traffic-log", "/var/log/kovrel", "--start"}, true,
        false, "/var/log/kovrel");
    run("traffic log, joined value", {"--traffic-log=logs dir"}, false, false, "logs dir");
    run("option twice", {"--start", "--start"}, true, false, QString());

    ends("help", {"--help"}, LaunchOptions::ShowHelp, 0, QString());
    ends("help, short", {"-h"}, LaunchOptions::ShowHelp, 0, QString());
    ends("help with other options", {"--start", "--help"}, LaunchOptions::ShowHelp, 0, QString());
    ends("version", {"--version"}, LaunchOptions::ShowVersion, 0, QString());
    ends("version, short", {"-v"}, LaunchOptions::ShowVersion, 0, QString());

    ends("unknown option", {"--strat"}, LaunchOptions::Fail, 1, "Неизвестный параметр: strat");
    ends("unknown short option", {"-x"}, LaunchOptions::Fail, 1, "Неизвестный параметр: x");
    ends("long option with one dash", {"-start"}, LaunchOptions::Fail, 1,
         "Неизвестный параметр: s");
    ends("unknown beside help", {"--help", "--bogus"}, LaunchOptions::Fail, 1,
         "Неизвестный параметр: bogus");
    ends("missing value", {"--start", "--traffic-log"}, LaunchOptions::Fail, 1,
         "Ошибка в командной строке: Missing value after '--traffic-log'.");
    ends("empty value", {"--traffic-log="}, LaunchOptions::Fail, 1,
         "Не указана папка для --traffic-log");
    ends("value on a switch", {"--start=yes"}, LaunchOptions::Fail, 1,
         "Ошибка в командной строке: Unexpected value after '--start'.");
    ends("stray argument", {"--start", "COM7"}, LaunchOptions::Fail, 1, "Лишний аргумент: COM7");
    // Card traffic must not land in a folder named after a forgotten value's next option.
    ends("traffic log value looks like an option", {"--traffic-log", "--start"},
         LaunchOptions::Fail, 1, "Папка для --traffic-log не может начинаться с «-»: --start");
    ends("traffic log joined value looks like an option", {"--traffic-log=-x"}, LaunchOptions::Fail,
         1, "Папка для --traffic-log не может начинаться с «-»: -x");
    // Questions for the running copy, from a shell; they start nothing themselves.
    ends("status", {"--status"}, LaunchOptions::AskStatus, -1, QString());
    ends("quit", {"--quit"}, LaunchOptions::AskQuit, -1, QString());
    ends("status with a launch option", {"--status", "--start"}, LaunchOptions::Fail, 1,
         "Параметр --start не сочетается с --status и --quit");
    ends("status and quit", {"--quit", "--status"}, LaunchOptions::Fail, 1,
         "Параметры --status и --quit не сочетаются");
    // Qt's own options belong to the application object and its display, never ours.
    run("Qt's own options", {"-platform", "offscreen", "--start", "-style=fusion", "-reverse"},
        true, false, QString());
    run("Qt's own option with two dashes", {"--platform", "offscreen", "--minimized"}, false, true,
        QString());
}

void tst_LaunchOptions::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, outcome);
    QFETCH(int, exitStatus);
    QFETCH(bool, start);
    QFETCH(bool, minimized);
    QFETCH(QString, folder);
    QFETCH(QString, error);

    LaunchOptions options;
    const LaunchOptions::Outcome parsed = options.parse(QStringList{"KovrelUtil"} + arguments);
    QCOMPARE(int(parsed), outcome);
    QCOMPARE(options.errorText(), error);
    if (parsed == LaunchOptions::Run) {
        QCOMPARE(options.start(), start);
        QCOMPARE(options.minimized(), minimized);
        QCOMPARE(options.trafficLogFolder(), folder);
    }
    // Help and version print; the real program shows what and its status below.
    if (parsed != LaunchOptions::ShowHelp && parsed != LaunchOptions::ShowVersion)
        QCOMPARE(options.finish(parsed).value_or(-1), exitStatus);
}

void tst_LaunchOptions::program_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errorOutput");

    // Each launch on the offscreen platform, and with no display at all (a console, a service):
    // options are read before anything needs one.
    for (const bool display : {true, false}) {
        const auto row = [display](const char *name) -> QTestData & {
            return QTest::addRow("%s, %s", name, display ? "offscreen" : "no display");
        };
        row("help") << QStringList{"--help"} << display << 0 << "--traffic-log <папка>"
                    << QString();
        // Qt's own words of the help, in the program's language whatever the system's.
        row("help's usage line") << QStringList{"--help"} << display << 0 << "Использование: "
                                 << QString();
        row("help's heading") << QStringList{"--help"} << display << 0 << "\nПараметры:\n"
                              << QString();
        row("version") << QStringList{"--version"} << display << 0
                       << "Утилита конфигурации Kovrel-5 " KOVREL_VERSION << QString();
        row("unknown option")
            << QStringList{"--start", "--bogus"} << display << 1 << QString()
            << "Неизвестный параметр: bogus\nСправка по параметрам: KovrelUtil --help\n";
        // The hint names the command as it was typed: installed, that is the link kovrelutil.
        row("unknown option, by the installed command")
            << QStringList{"kovrelutil", "--bogus"} << display << 1 << QString()
            << "Неизвестный параметр: bogus\nСправка по параметрам: kovrelutil --help\n";
        row("missing value") << QStringList{"--traffic-log"} << display << 1 << QString()
                             << "Ошибка в командной строке: Отсутствует значение после "
                                "«--traffic-log»";
        row("option as the folder") << QStringList{"--traffic-log", "--start"} << display << 1
                                    << QString() << "не может начинаться с «-»: --start";
        // Qt's own options are the application object's, never unknown.
        row("Qt's own option") << QStringList{"-platform", "offscreen", "--version"} << display << 0
                               << "Kovrel-5" << QString();
    }
}

void tst_LaunchOptions::program()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, exitStatus);
    QFETCH(QString, output);
    QFETCH(QString, errorOutput);
    // Qt's own words come from its catalogue.
    const QString catalogue = QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath))
                                  .filePath(QStringLiteral("qtbase_ru.qm"));
    if (QRegularExpression(QStringLiteral("Использование|Параметры:|Отсутствует"))
            .match(output + errorOutput)
            .hasMatch()
        && !QFile::exists(catalogue)) {
        QSKIP(qPrintable(QStringLiteral("Qt's Russian catalogue %1 is missing: install "
                                        "qt6-translations-l10n (scripts/deps does)")
                             .arg(catalogue)));
    }

    // No driver beside this copy: a launch that reached the window would stop at the driver's
    // message box and never end.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString program = folder.filePath("KovrelUtil");
    QVERIFY(QFile::copy(KOVRELUTIL_PATH, program));
    // A first argument that is no option is the command to launch it by: a link to it, as the
    // package installs one.
    if (!arguments.isEmpty() && !arguments.first().startsWith(QLatin1Char('-'))) {
        const QString link = folder.filePath(arguments.takeFirst());
        QVERIFY(QFile::link(program, link));
        program = link;
    }

    KovrelProcess process(config.path());
    if (!display) {
        QProcessEnvironment environment = process.processEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(environment);
    }
    process.launch(arguments, program);
    QVERIFY(process.finishes());
    QCOMPARE(process.exitCode(), exitStatus);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(out.contains(output), qPrintable(out));
    QVERIFY2(err.contains(errorOutput), qPrintable(err));
    if (exitStatus == 1)
        QVERIFY(out.isEmpty());
}

void tst_LaunchOptions::withoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display"); // DISPLAY's value; empty: not set

    // A display number nobody serves: no X server's lock file for it.
    int free = 90;
    while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(free)))
        ++free;
    const QString unserved = QStringLiteral(":%1").arg(free);
    QTest::newRow("--start, no display") << QStringList{"--start"} << QString();
    QTest::newRow("--start, a display nobody serves") << QStringList{"--start"} << unserved;
    QTest::newRow("no option, no display") << QStringList() << QString();
    QTest::newRow("minimized, a display nobody serves") << QStringList{"--minimized"} << unserved;
}

// Started over SSH or by a service without a session: one line says why the window cannot
// open, and the status is an error's, not an abort's.
void tst_LaunchOptions::withoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    KovrelProcess program(home.path());
    QProcessEnvironment environment = program.processEnvironment();
    // Qt's own messages as a till's environment has them: not silenced.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "QT_LOGGING_RULES"})
        environment.remove(QString::fromLatin1(name));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    program.setProcessEnvironment(environment);
    program.launch(arguments);
    QVERIFY(program.waitForFinished(60000));
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(
        err,
        (display.isEmpty()
             ? QStringLiteral("Окно программы не может открыться: нет дисплея (DISPLAY не задан)")
             : QStringLiteral("Окно программы не может открыться: нет дисплея (DISPLAY=%1)")
                   .arg(display))
            + QLatin1Char('\n'));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QVERIFY(program.readAllStandardOutput().isEmpty());
}

void tst_LaunchOptions::startWaitsForPairWithoutClick()
{
    VirtualPair pair;
    QVERIFY2(pair.isReady(), qPrintable(pair.errorString()));
    QTemporaryDir home;
    QTemporaryDir logs;
    QVERIFY(home.isValid() && logs.isValid());
    choosePort(home.path(), 7);

    // At boot the pair appears after the program: the relay waits for its port, then relays
    // without a click. The simulated pinpad echoes.
    pair.stop();
    KovrelProcess program(home.path(), pair.portFolder());
    program.launch({"--start", "--minimized", "--traffic-log", logs.path()});
    const QString file = logs.filePath("kovrel-traffic.log");
    QTRY_VERIFY_WITH_TIMEOUT(fileText(file).contains("Состояние: Ожидание порта COM7"), 30000);
    QTest::qWait(2000);
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));

    QSerialPort paymentEnd;
    paymentEnd.setPortName(pair.path("COM8"));
    QVERIFY(paymentEnd.open(QIODevice::ReadWrite));
    paymentEnd.write("ping");
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += paymentEnd.readAll(), echoed.size() >= 4), 60000);
    QCOMPARE(echoed, QByteArray("ping"));
    QCOMPARE(program.state(), QProcess::Running);

    // Both blocks and the state reach the traffic file while the program runs.
    QTRY_VERIFY_WITH_TIMEOUT(fileText(file).contains("--> (4б) 70 69 6E 67"), 20000);
    QVERIFY2(fileText(file).contains("<-- (4б) 70 69 6E 67"), qPrintable(fileText(file)));
    QVERIFY2(fileText(file).contains("Состояние: Работает"), qPrintable(fileText(file)));
}

QTEST_GUILESS_MAIN(tst_LaunchOptions)
#include "tst_launchoptions.moc"
