// The program's life in the system log, as it reaches the log's socket: the real program runs
// in a mount namespace of the test's own, whose /dev/log is a datagram socket this test reads.
// Its start and end, the relay's states with the port, every failure of the error line and its
// recovery, each once, at the priorities an administrator filters by, under one identifier,
// from one process, and never a traffic byte. Runs as root only, and says so when skipped.

#include "applicationnames.h"
#include "filetext.h"
#include "kovrelprocess.h"
#include "remotevexa.h"
#include "virtualpair.h"

#include <QDir>
#include <QRegularExpression>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// How long a record may take to come.
constexpr int patience = 30000;

// In a mount namespace of its own, /dev becomes a folder of links to the real /dev's entries,
// and its "log" a link to the socket the test reads; then the program runs. The real /dev is
// never touched, whether it has a "log" or not.
const char *const privateLogScript = R"(set -e
real=$1 log=$2
shift 2
mount --make-rprivate /
mount --rbind /dev "$real"
mount -t tmpfs -o mode=0755 kovrel-dev /dev
for entry in "$real"/*; do ln -s "$entry" /dev/; done
ln -sfn "$log" /dev/log
exec "$@"
)";

struct Record
{
    int priority = -1;
    QString identifier;
    qint64 pid = 0;
    QString text;

    QString line() const
    {
        return QStringLiteral("<%1> %2[%3]: %4").arg(priority).arg(identifier).arg(pid).arg(text);
    }
};

// The system log's socket: a datagram socket bound in a folder of the test's own, and the
// records that came to it, as syslog(3) writes them ("<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT").
class LogSocket
{
public:
    explicit LogSocket(const QString &path)
        : socketPath(path)
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return;
        memcpy(address.sun_path, name.constData(), size_t(name.size()));
        bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
            && ::chmod(name.constData(), 0666) == 0;
    }
    ~LogSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    LogSocket(const LogSocket &) = delete;
    LogSocket &operator=(const LogSocket &) = delete;

    bool isBound() const { return bound; }
    QString path() const { return socketPath; }

    // Every record so far, oldest first.
    const QList<Record> &records()
    {
        static const QRegularExpression form(
            QStringLiteral(
                "^<(\\d+)>\\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d ([^\\[]+)\\[(\\d+)\\]: (.*)$"),
            QRegularExpression::DotMatchesEverythingOption);
        char buffer[8192];
        ssize_t size;
        while ((size = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            const QString datagram = QString::fromUtf8(buffer, size);
            const QRegularExpressionMatch match = form.match(datagram);
            Record record;
            if (match.hasMatch()) {
                record.priority = match.captured(1).toInt();
                record.identifier = match.captured(2);
                record.pid = match.captured(3).toLongLong();
                record.text = match.captured(4);
            } else {
                record.text = datagram; // shown whole when an assertion fails
            }
            received << record;
        }
        return received;
    }

    QString dump()
    {
        QStringList lines;
        for (const Record &record : records())
            lines << record.line();
        return lines.join(QLatin1Char('\n'));
    }

    // Waits for the first record after the one `next` points at whose priority is
    // LOG_USER | `priority` and whose text matches `text`; `next` then points after it, and
    // matched() is its text.
    bool awaitNext(qsizetype &next, int priority, const QRegularExpression &text)
    {
        QDeadlineTimer deadline(patience);
        for (;;) {
            const QList<Record> &all = records();
            for (qsizetype i = next; i < all.size(); ++i) {
                if (all.at(i).priority == (LOG_USER | priority)
                    && text.match(all.at(i).text).hasMatch()) {
                    next = i + 1;
                    found = all.at(i).text;
                    return true;
                }
            }
            if (deadline.hasExpired()) {
                missing = QStringLiteral("no <%1> %2 after record %3 in:\n%4")
                              .arg(LOG_USER | priority)
                              .arg(text.pattern())
                              .arg(next)
                              .arg(dump());
                return false;
            }
            QTest::qWait(20);
        }
    }
    QString matched() const { return found; }
    QString whatIsMissing() const { return missing; }

private:
    QString socketPath;
    int fd = -1;
    bool bound = false;
    QList<Record> received;
    QString found;
    QString missing;
};

QRegularExpression exactly(const QString &text)
{
    return QRegularExpression(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(text)));
}

QRegularExpression startingWith(const QString &text)
{
    return QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(text));
}

} // namespace

// Waits for the next record of a priority whose text matches, in order.
#define AWAIT_NEXT(log, next, priority, text)                                                      \
    QVERIFY2((log).awaitNext(next, priority, text), qPrintable((log).whatIsMissing()))

class tst_SystemLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void night();
    void startAndEnd_data();
    void startAndEnd();
    void withoutDisplay();

private:
    // Starts the program in a namespace whose /dev/log is `log`'s socket; its PID.
    qint64 launchLogged(KovrelProcess &program, const LogSocket &log, const QStringList &arguments);
    // Every record is the program's own: its identifier, its process.
    void verifyAuthor(LogSocket &log, qint64 pid);

    QTemporaryDir work;
    // Holds the real /dev while a namespace shows another one.
    QString realDev;
};

void tst_SystemLog::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("runs as root only: it gives the program a /dev/log of its own in a mount namespace");
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        QSKIP("no unshare(1) to make a mount namespace with");
    setApplicationNames();
    QVERIFY(work.isValid());
    realDev = work.filePath(QStringLiteral("dev"));
    QVERIFY(QDir().mkpath(realDev));

    // Mount namespaces may be refused (a container without the right): said, and skipped.
    QProcess probe;
    probe.start(QStringLiteral("unshare"),
                {"-m", "--propagation", "private", "/bin/sh", "-c", privateLogScript, "sh", realDev,
                 work.filePath(QStringLiteral("none")), "/bin/sh", "-c",
                 "test -L /dev/log && test -c /dev/null"});
    QVERIFY(probe.waitForFinished(30000));
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        QSKIP(qPrintable(QStringLiteral("no mount namespace of the test's own: %1")
                             .arg(QString::fromLocal8Bit(probe.readAllStandardError()))));
    }
}

qint64 tst_SystemLog::launchLogged(KovrelProcess &program, const LogSocket &log,
                                   const QStringList &arguments)
{
    // unshare and the shell each hand over to the next: the process is the program's.
    program.launch(QStringList{"-m", "--propagation", "private", "/bin/sh", "-c", privateLogScript,
                               "sh", realDev, log.path(), KOVRELUTIL_PATH}
                       + arguments,
                   QStringLiteral("unshare"));
    return program.processId();
}

void tst_SystemLog::verifyAuthor(LogSocket &log, qint64 pid)
{
    for (const Record &record : log.records()) {
        QVERIFY2(record.identifier == QStringLiteral("kovrelutil") && record.pid == pid,
                 qPrintable(record.line() + QStringLiteral(" (the program's PID %1)").arg(pid)));
    }
}

// A till's night: relaying, the register's link lost and back, the pair lost and back, the
// relay's process crashed and brought back, and the system ending the program in the morning.
void tst_SystemLog::night()
{
    VirtualPair pair;
    QVERIFY2(pair.isReady(), qPrintable(pair.errorString()));
    QTemporaryDir home;
    QTemporaryDir folder;
    QVERIFY(home.isValid() && folder.isValid());
    choosePort(home.path(), 7);
    LogSocket log(folder.filePath(QStringLiteral("log")));
    QVERIFY(log.isBound());
    // While this file exists the register does not answer.
    const QString linkLost = folder.filePath(QStringLiteral("link-lost"));
    const QString callLog = folder.filePath(QStringLiteral("calls.log"));
    const QString control = folder.filePath(QStringLiteral("control"));
    QVERIFY(QDir().mkpath(control));
    RemoteVexa vexa(control);

    KovrelProcess program(home.path(), pair.portFolder());
    QProcessEnvironment environment = program.processEnvironment();
    environment.insert(QStringLiteral("KOVREL_SIM_LINK_FILE"), linkLost);
    environment.insert(QStringLiteral("KOVREL_SIM_CALL_LOG"), callLog);
    environment.insert(vexa.environment().first, vexa.environment().second);
    program.setProcessEnvironment(environment);
    const qint64 pid = launchLogged(program, log, {"--start", "--minimized"});

    qsizetype next = 0;
    AWAIT_NEXT(log, next, LOG_INFO,
               exactly(QStringLiteral("Программа запущена, версия " KOVREL_VERSION
                                      ": ретрансляция без участия кассира (--start)")));
    QCOMPARE(next, 1);
    const QRegularExpression running = exactly(QStringLiteral("Состояние: Работает, порт COM7"));
    AWAIT_NEXT(log, next, LOG_NOTICE, running);

    // A payment's bytes both ways.
    QSerialPort paymentEnd;
    paymentEnd.setPortName(pair.path(QStringLiteral("COM8")));
    QVERIFY(paymentEnd.open(QIODevice::ReadWrite));
    paymentEnd.write("ping");
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += paymentEnd.readAll(), echoed.size() >= 4), patience);
    QCOMPARE(echoed, QByteArray("ping"));
    paymentEnd.close();

    // The register's link lost: the state, then the failing attempts to bring it back, whose
    // text is logged once however often they fail; then the link back.
    QVERIFY(QFile(linkLost).open(QIODevice::WriteOnly));
    AWAIT_NEXT(log, next, LOG_NOTICE,
               exactly(QStringLiteral("Состояние: Нет связи с ККТ, порт COM7")));
    const QString failure = QStringLiteral("Ошибка: ");
    AWAIT_NEXT(log, next, LOG_WARNING, startingWith(failure));
    const QString linkFailure = log.matched();
    const qsizetype attempts = fileText(callLog).count(QStringLiteral("setPinPadMode("));
    QTRY_VERIFY_WITH_TIMEOUT(
        fileText(callLog).count(QStringLiteral("setPinPadMode(")) >= attempts + 2, patience);
    QVERIFY(QFile::remove(linkLost));
    const QString recovered = QStringLiteral("Ошибка устранена: ");
    AWAIT_NEXT(log, next, LOG_NOTICE, exactly(recovered + linkFailure.mid(failure.size())));
    AWAIT_NEXT(log, next, LOG_NOTICE, running);

    // The pair gone under the running relay, and made again.
    pair.stop();
    AWAIT_NEXT(log, next, LOG_WARNING, startingWith(failure));
    const QString pairFailure = log.matched();
    AWAIT_NEXT(log, next, LOG_NOTICE,
               exactly(QStringLiteral("Состояние: Ожидание порта COM7, порт COM7")));
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    AWAIT_NEXT(log, next, LOG_NOTICE, exactly(recovered + pairFailure.mid(failure.size())));
    AWAIT_NEXT(log, next, LOG_NOTICE, running);

    // The driver crashes the relay's process: another one relays again.
    vexa.crash(QStringLiteral("read"), 1);
    const QString crash = QStringLiteral("Процесс связи с ККТ завершился аварийно");
    AWAIT_NEXT(log, next, LOG_ERR, exactly(failure + crash));
    AWAIT_NEXT(log, next, LOG_NOTICE,
               startingWith(QStringLiteral("Состояние: Перезапуск связи с ККТ")));
    AWAIT_NEXT(log, next, LOG_NOTICE, exactly(recovered + crash));
    AWAIT_NEXT(log, next, LOG_NOTICE, running);

    // The morning: the system ends the program.
    QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
    QVERIFY2(program.finishes(), qPrintable(program.errorText()));
    QCOMPARE(program.exitCode(), 0);
    AWAIT_NEXT(log, next, LOG_INFO, exactly(QStringLiteral("Программа завершена: сигнал SIGTERM")));
    QCOMPARE(next, log.records().size());

    verifyAuthor(log, pid);
    // The states as they were, and no other: a relay brought back by a new host is being
    // restarted until it runs again, never shown running or stopped meanwhile.
    const QString state = QStringLiteral("Состояние: ");
    QStringList states;
    for (const Record &record : log.records()) {
        if (record.text.startsWith(state))
            states << record.text.section(QLatin1Char(','), 0, 0).mid(state.size());
    }
    const QStringList night{"Остановлено",         "Работает", "Нет связи с ККТ",        "Работает",
                            "Ожидание порта COM7", "Работает", "Перезапуск связи с ККТ", "Работает",
                            "Остановлено"};
    QVERIFY2(states == night, qPrintable(states.join(QLatin1String(" / "))));
    // Each failure once while the error line shows it, and no traffic byte, in any form.
    for (const QString &text : {linkFailure, pairFailure}) {
        QVERIFY2(std::count_if(log.records().cbegin(), log.records().cend(),
                               [&text](const Record &record) { return record.text == text; })
                     == 1,
                 qPrintable(log.dump()));
    }
    for (const Record &record : log.records()) {
        for (const char *traffic : {"ping", "70 69 6E 67", "-->", "<--"})
            QVERIFY2(!record.text.contains(QLatin1String(traffic)), qPrintable(record.line()));
    }
    qInfo().noquote() << "The night in the system log:\n" + log.dump();
}

void tst_SystemLog::startAndEnd_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("signalNumber"); // 0: --quit from a shell
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("reason");

    QTest::newRow("the cashier's window, --quit")
        << QStringList{"--minimized"} << 0 << "ретрансляция по кнопке «Старт»"
        << "запрос --quit";
    QTest::newRow("unattended, SIGHUP") << QStringList{"--start", "--minimized"} << SIGHUP
                                        << "ретрансляция без участия кассира (--start)"
                                        << "сигнал SIGHUP";
    QTest::newRow("the cashier's window, SIGINT")
        << QStringList{"--minimized"} << SIGINT << "ретрансляция по кнопке «Старт»"
        << "сигнал SIGINT";
}

// Each start says how the program runs, and each end why.
void tst_SystemLog::startAndEnd()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, signalNumber);
    QFETCH(QString, mode);
    QFETCH(QString, reason);

    VirtualPair pair;
    QVERIFY2(pair.isReady(), qPrintable(pair.errorString()));
    QTemporaryDir home;
    QTemporaryDir folder;
    QVERIFY(home.isValid() && folder.isValid());
    choosePort(home.path(), 7);
    LogSocket log(folder.filePath(QStringLiteral("log")));
    QVERIFY(log.isBound());
    KovrelProcess program(home.path(), pair.portFolder());
    const qint64 pid = launchLogged(program, log, arguments);

    qsizetype next = 0;
    AWAIT_NEXT(log, next, LOG_INFO,
               exactly(QStringLiteral("Программа запущена, версия " KOVREL_VERSION ": ") + mode));
    AWAIT_NEXT(log, next, LOG_NOTICE, startingWith(QStringLiteral("Состояние: ")));
    if (signalNumber != 0) {
        QCOMPARE(::kill(pid_t(pid), signalNumber), 0);
    } else {
        KovrelProcess asking(home.path());
        asking.launch({"--quit"});
        QVERIFY2(asking.finishes(), qPrintable(asking.errorText()));
        QCOMPARE(asking.exitCode(), 0);
    }
    QVERIFY2(program.finishes(), qPrintable(program.errorText()));
    QCOMPARE(program.exitCode(), 0);
    AWAIT_NEXT(log, next, LOG_INFO, exactly(QStringLiteral("Программа завершена: ") + reason));
    QCOMPARE(next, log.records().size());
    verifyAuthor(log, pid);
}

// A start that cannot open its window is an end too: the administrator learns why.
void tst_SystemLog::withoutDisplay()
{
    QTemporaryDir home;
    QTemporaryDir folder;
    QVERIFY(home.isValid() && folder.isValid());
    LogSocket log(folder.filePath(QStringLiteral("log")));
    QVERIFY(log.isBound());
    KovrelProcess program(home.path());
    QProcessEnvironment environment = program.processEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(environment);
    const qint64 pid = launchLogged(program, log, {"--start"});
    QVERIFY(program.waitForFinished(patience));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);

    const QString text
        = QStringLiteral("Окно программы не может открыться: нет дисплея (DISPLAY не задан)");
    qsizetype next = 0;
    AWAIT_NEXT(log, next, LOG_ERR, exactly(text));
    QCOMPARE(log.records().size(), 1);
    verifyAuthor(log, pid);
}

QTEST_MAIN(tst_SystemLog)
#include "tst_systemlog.moc"
