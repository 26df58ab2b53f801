// --status and --quit from a shell, against the real program running for the same store: what
// a support person reads in each state of the relay, and the exit statuses a script relies on.

#include "applicationnames.h"
#include "filetext.h"
#include "kovrelprocess.h"
#include "virtualpair.h"

#include <QRegularExpression>
#include <QSerialPort>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class tst_RunningCopy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setApplicationNames(); }
    void init();
    void cleanup();
    void notRunning_data();
    void notRunning();
    void statusOfRunningCopy();
    void statusLines_data();
    void statusLines();
    void statusWhileWaitingForPort();
    void copyThatDoesNotAnswer();

private:
    // Runs the program with `option` beside the running copy; its output and exit status.
    QString ask(const QString &option, int *exitCode);
    void launchCopy();

    std::unique_ptr<VirtualPair> pair;
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QTemporaryDir> logs;
    std::unique_ptr<KovrelProcess> copy;
};

void tst_RunningCopy::init()
{
    pair = std::make_unique<VirtualPair>();
    QVERIFY2(pair->isReady(), qPrintable(pair->errorString()));
    home = std::make_unique<QTemporaryDir>();
    logs = std::make_unique<QTemporaryDir>();
    choosePort(home->path(), 7);
}

void tst_RunningCopy::cleanup()
{
    copy.reset();
    pair.reset();
}

void tst_RunningCopy::launchCopy()
{
    copy = std::make_unique<KovrelProcess>(home->path(), pair->portFolder());
    copy->launch({"--start", "--minimized", "--traffic-log", logs->path()});
    QTRY_VERIFY_WITH_TIMEOUT(
        fileText(logs->filePath(QStringLiteral("kovrel-traffic.log"))).contains(u"Состояние:"),
        60000);
}

QString tst_RunningCopy::ask(const QString &option, int *exitCode)
{
    KovrelProcess asking(home->path());
    // No display: a shell over SSH has none.
    QProcessEnvironment environment = asking.processEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    asking.setProcessEnvironment(environment);
    asking.launch({option});
    if (!asking.finishes()) {
        *exitCode = -1;
        return asking.errorText();
    }
    *exitCode = asking.exitCode();
    return QString::fromUtf8(asking.readAllStandardOutput() + asking.readAllStandardError());
}

void tst_RunningCopy::notRunning_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("expectedExit");
    QTest::newRow("--status") << QStringLiteral("--status") << 3;
    QTest::newRow("--quit") << QStringLiteral("--quit") << 0;
}

// Nothing runs: said so, with the status systemctl gives for a stopped unit; a quit has nothing
// to do. Neither starts the program.
void tst_RunningCopy::notRunning()
{
    QFETCH(QString, option);
    QFETCH(int, expectedExit);
    int exitCode = 0;
    QCOMPARE(ask(option, &exitCode).trimmed(), QStringLiteral("Программа не запущена."));
    QCOMPARE(exitCode, expectedExit);
    QVERIFY(QDir(logs->path()).isEmpty());
}

void tst_RunningCopy::statusOfRunningCopy()
{
    launchCopy();
    QSerialPort paymentEnd;
    paymentEnd.setPortName(pair->path(QStringLiteral("COM8")));
    QVERIFY(paymentEnd.open(QIODevice::ReadWrite));
    paymentEnd.write("ping");
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += paymentEnd.readAll(), echoed.size() >= 4), 20000);

    int exitCode = -1;
    const QStringList lines = ask(QStringLiteral("--status"), &exitCode).split(u'\n');
    QCOMPARE(exitCode, 0);
    QCOMPARE(lines.mid(0, 4),
             (QStringList{"Состояние: Работает", "Порт: COM7", "К пин-паду: 4 б, от пин-пада: 4 б",
                          "Последняя ошибка: нет"}));
    QVERIFY2(lines.at(4).startsWith(u"Ретрансляция запущена: "), qPrintable(lines.at(4)));
    QCOMPARE(lines.at(5), QStringLiteral("Журнал обмена: ") + logs->filePath("kovrel-traffic.log"));
    // The copy answered without being disturbed: still running, no window raised for it.
    QCOMPARE(copy->state(), QProcess::Running);
}

void tst_RunningCopy::statusLines_data()
{
    QTest::addColumn<bool>("start");
    // The traffic folder can be made, or not (a plain file is in the way: for the superuser too).
    QTest::addColumn<bool>("folderMade");
    // Each line as printed, with {time} for a date and time, {seconds} for a number of seconds,
    // {file} for the traffic file and {failure} for the text that says why it is not written.
    QTest::addColumn<QStringList>("expected");

    const QStringList head{"Состояние: Работает", "Порт: COM7", "К пин-паду: 0 б, от пин-пада: 0 б"};
    const QString stopped = "Состояние: Остановлено";
    // The relay's run, only while it runs: the program's own run time is no business of --status.
    const QString run = "Ретрансляция запущена: {time}, 0 ч 0 мин {seconds} с назад";
    const QString failed = "Последняя ошибка: {time} {failure}";

    QTest::newRow("relaying, file written")
        << true << true << head + QStringList{"Последняя ошибка: нет", run, "Журнал обмена: {file}"};
    QTest::newRow("stopped, file written")
        << false << true
        << QStringList{stopped} + head.mid(1) + QStringList{"Последняя ошибка: нет", "Журнал обмена: {file}"};
    // Named only when it is written: otherwise why it is not.
    QTest::newRow("relaying, folder cannot be made")
        << true << false << head + QStringList{failed, run, "{failure}"};
    QTest::newRow("stopped, folder cannot be made")
        << false << false << QStringList{stopped} + head.mid(1) + QStringList{failed, "{failure}"};
}

void tst_RunningCopy::statusLines()
{
    QFETCH(bool, start);
    QFETCH(bool, folderMade);
    QFETCH(QStringList, expected);

    QString folder = logs->path();
    if (!folderMade) {
        QFile plain(logs->filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        folder = plain.fileName() + QStringLiteral("/logs");
    }
    const QString file = folder + QStringLiteral("/kovrel-traffic.log");
    const QString failure
        = QStringLiteral("Журнал обмена не записывается (%1): не удаётся создать папку %2: %3")
              .arg(file, folder, qt_error_string(ENOTDIR));
    QStringList patterns;
    for (const QString &line : std::as_const(expected)) {
        patterns << QLatin1Char('^')
                + QRegularExpression::escape(line)
                      .replace(QStringLiteral("\\{time\\}"),
                               QStringLiteral("\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d"))
                      .replace(QStringLiteral("\\{seconds\\}"), QStringLiteral("\\d+"))
                      .replace(QStringLiteral("\\{file\\}"), QRegularExpression::escape(file))
                      .replace(QStringLiteral("\\{failure\\}"), QRegularExpression::escape(failure))
                + QLatin1Char('$');
    }

    copy = std::make_unique<KovrelProcess>(home->path(), pair->portFolder());
    QStringList arguments{"--minimized", "--traffic-log", folder};
    if (start)
        arguments << "--start";
    copy->launch(arguments);

    // Until the copy has settled: its relay process has told how the file is.
    QStringList lines;
    const auto matches = [&] {
        int exitCode = -1;
        lines = ask(QStringLiteral("--status"), &exitCode).split(u'\n', Qt::SkipEmptyParts);
        if (exitCode != 0 || lines.size() != patterns.size())
            return false;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!QRegularExpression(patterns.at(i)).match(lines.at(i)).hasMatch())
                return false;
        }
        return true;
    };
    // Each question is a launch of its own: waited for by the clock, not by a count of tries.
    const QDeadlineTimer deadline(30000);
    bool matched = false;
    while (!(matched = matches()) && !deadline.hasExpired())
        QTest::qWait(200);
    QVERIFY2(matched,
             qPrintable(lines.join(u'\n') + QStringLiteral("\n---\n") + patterns.join(u'\n')));
}

void tst_RunningCopy::statusWhileWaitingForPort()
{
    pair->stop();
    launchCopy();

    int exitCode = -1;
    const QStringList lines = ask(QStringLiteral("--status"), &exitCode).split(u'\n');
    QCOMPARE(exitCode, 0);
    QCOMPARE(lines.at(0), QStringLiteral("Состояние: Ожидание порта COM7"));
    QVERIFY2(lines.at(3).startsWith(u"Последняя ошибка: ")
                 && lines.at(3).endsWith(u" Устройство не найдено"),
             qPrintable(lines.at(3)));
}

// A copy that holds its lock but answers nothing (hung, or stopped): status 1, not 3.
void tst_RunningCopy::copyThatDoesNotAnswer()
{
    launchCopy();
    QCOMPARE(::kill(pid_t(copy->processId()), SIGSTOP), 0);
    int statusExit = -1;
    const QString status = ask(QStringLiteral("--status"), &statusExit);
    int quitExit = -1;
    const QString quit = ask(QStringLiteral("--quit"), &quitExit);
    ::kill(pid_t(copy->processId()), SIGCONT);

    QCOMPARE(statusExit, 1);
    QCOMPARE(status.trimmed(), QStringLiteral("Программа запущена, но не отвечает."));
    QCOMPARE(quitExit, 1);
    QCOMPARE(copy->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_RunningCopy)
#include "tst_runningcopy.moc"
