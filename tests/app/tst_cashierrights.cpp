// The cashier's rights: the real program, on a pair made by the till's pair script (ends owned
// by dialout, mode 0660), runs under an ordinary account made for the test (its own uid and
// gid, through setpriv). A member of dialout relays, and so does the payment application under
// the same account, also after the relay's process crashed (the port it held is not left
// closed to the next one); an account outside dialout is told it has no rights to the port,
// and a member whose port another program holds is told that, each in the error line, seen in
// the traffic file, while the relay waits for its port. Runs as root only, which can take on
// another account.

#include "applicationnames.h"
#include "filetext.h"
#include "kovrelprocess.h"
#include "portholder.h"
#include "testaccount.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <grp.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {

const QFileDevice::Permissions readableByAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::ExeOther;

// A process's supplementary groups, from /proc.
QStringList groupsOf(qint64 pid)
{
    const QString status = fileText(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QString &line : status.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Groups:")))
            return line.mid(7).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return {};
}

// A process's children, from /proc.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QString list = fileText(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    for (const QString &child : list.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        children << child.toLongLong();
    return children;
}

} // namespace

class tst_CashierRights : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cashier_data();
    void cashier();
    void cleanupTestCase();

private:
    // setpriv's options that make the account, inside or outside dialout.
    QStringList account(bool inDialout) const;

    uint id = 0;
    uint dialout = 0;
    QTemporaryDir programFolder;
};

void tst_CashierRights::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("runs as root only: it starts the program under an account made with setpriv");
    setApplicationNames();
    const group *dialoutGroup = ::getgrnam("dialout");
    QVERIFY2(dialoutGroup, "no group dialout");
    dialout = dialoutGroup->gr_gid;
    id = freeAccountId(62000);
    QVERIFY2(id, "no free account number");

    // The program, its relay process and the driver beside it, where the account can read them.
    QVERIFY(programFolder.isValid());
    QVERIFY(QFile::copy(KOVRELUTIL_PATH, programFolder.filePath("KovrelUtil")));
    QVERIFY(QFile::copy(QFileInfo(KOVRELUTIL_PATH).dir().filePath("KovrelRelayHost"),
                        programFolder.filePath("KovrelRelayHost")));
    QVERIFY(QFile::copy(VEXA_PATH, programFolder.filePath("libvexa.so")));
    QVERIFY(QFile::setPermissions(programFolder.path(), readableByAll));
}

QStringList tst_CashierRights::account(bool inDialout) const
{
    return accountOptions(id, inDialout ? QStringLiteral("--groups=%1").arg(dialout)
                                        : QStringLiteral("--clear-groups"));
}

void tst_CashierRights::cashier_data()
{
    QTest::addColumn<bool>("inDialout");
    // Another program holds the program's end in the terminal's exclusive mode, as a plain
    // program may (the superuser's, which the account cannot end).
    QTest::addColumn<bool>("portHeld");
    // The relay's process crashes while it relays, as a driver's crash ends it.
    QTest::addColumn<bool>("hostKilled");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("absent");

    QTest::newRow("member of dialout")
        << true << false << false << "Состояние: Работает" << "Ошибка:";
    QTest::newRow("member of dialout, relay process crashed")
        << true << false << true << "Состояние: Работает" << "Нет прав";
    QTest::newRow("outside dialout")
        << false << false << false << "Ошибка: Нет прав на порт COM7" << "Состояние: Работает";
    QTest::newRow("member of dialout, port held by another program")
        << true << true << false << "Ошибка: Порт COM7 занят другой программой"
        << "Состояние: Работает";
}

void tst_CashierRights::cashier()
{
    QFETCH(bool, inDialout);
    QFETCH(bool, portHeld);
    QFETCH(bool, hostKilled);
    QFETCH(QString, expected);
    QFETCH(QString, absent);

    // The pair as the service makes it, in a folder the account can look into.
    QTemporaryDir ports;
    QVERIFY(ports.isValid());
    QVERIFY(QFile::setPermissions(ports.path(), readableByAll));
    QTemporaryDir pairFolder;
    QVERIFY(pairFolder.isValid());
    const QString pairConfig = pairFolder.filePath("pair.conf");
    {
        QFile config(pairConfig);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("FOLDER=%1\nPROGRAM_PORT=COM7\nPAYMENT_PORT=COM8\n"
                                    "GROUP=dialout\nMODE=0660\n")
                         .arg(ports.path())
                         .toUtf8());
    }
    QProcess pair;
    pair.setProcessChannelMode(QProcess::ForwardedChannels);
#ifdef Q_OS_LINUX
    pair.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    pair.start(KOVREL_PAIR_PATH, {pairConfig});
    QVERIFY(pair.waitForStarted());
    const auto endPair = qScopeGuard([&pair] {
        pair.terminate();
        if (!pair.waitForFinished(10000))
            pair.kill();
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(ports.filePath("COM8")).groupId() == dialout, 10000);
    std::unique_ptr<PortHolder> holder;
    if (portHeld) {
        holder = std::make_unique<PortHolder>(ports.filePath("COM7"), PortHolder::ExclusiveMode);
        QVERIFY2(holder->isHolding(), qPrintable(holder->errorString()));
    }

    // The account's home with its settings store pointed at COM7, and the folders a session
    // gives a user.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString config = home.filePath("config");
    const QString runtime = home.filePath("runtime");
    const QString logs = home.filePath("logs");
    QVERIFY(QDir(home.path()).mkpath("tmp") && QDir(home.path()).mkpath("runtime")
            && QDir(home.path()).mkpath("logs"));
    QVERIFY(QFile::setPermissions(
        runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    {
        QSettings store(config + QLatin1Char('/') + QCoreApplication::organizationName()
                            + QLatin1Char('/') + QCoreApplication::applicationName() + ".conf",
                        QSettings::IniFormat);
        store.setValue("Port", 7);
    }
    QVERIFY(giveTo(home.path(), id));

    KovrelProcess program(config, ports.path());
    QProcessEnvironment environment = program.processEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("TMPDIR", home.filePath("tmp"));
    program.setProcessEnvironment(environment);
    program.launch(account(inDialout)
                       + QStringList{programFolder.filePath("KovrelUtil"), "--start", "--minimized",
                                     "--traffic-log", logs},
                   "setpriv");

    const QString file = QDir(logs).filePath("kovrel-traffic.log");
    QString errors;
    QTRY_VERIFY2_WITH_TIMEOUT((errors += program.errorText(), fileText(file).contains(expected)),
                              qPrintable(fileText(file) + errors), 60000);
    QVERIFY2(!fileText(file).contains(absent), qPrintable(fileText(file)));
    QCOMPARE(program.state(), QProcess::Running);
    QCOMPARE(QFileInfo(file).ownerId(), id);
    QCOMPARE(groupsOf(program.processId()).contains(QString::number(dialout)), inDialout);

    if (expected != QStringLiteral("Состояние: Работает")) {
        // Not a silent failure: the relay waits for the port it may not open.
        QVERIFY2(fileText(file).contains("Состояние: Ожидание порта COM7"),
                 qPrintable(fileText(file)));
        return;
    }

    if (hostKilled) {
        const QList<qint64> children = childrenOf(program.processId());
        QCOMPARE(children.size(), 1);
        // As a crash in the driver ends it.
        QCOMPARE(::kill(pid_t(children.first()), SIGSEGV), 0);
        // A new relay process takes the port the killed one held, and relays.
        const QString crash = QStringLiteral("Ошибка: Процесс связи с ККТ завершился аварийно");
        QTRY_VERIFY2_WITH_TIMEOUT(fileText(file).section(crash, 1).contains(expected),
                                  qPrintable(fileText(file)), 30000);
        QVERIFY2(!fileText(file).contains(absent), qPrintable(fileText(file)));
    }

    // The payment application under the same account opens its end; the simulated pinpad
    // echoes.
    QProcess payment;
    payment.start("setpriv",
                  account(true)
                      + QStringList{"socat", "-", ports.filePath("COM8") + ",raw,echo=0"});
    QVERIFY(payment.waitForStarted());
    const auto endPayment = qScopeGuard([&payment] {
        payment.kill();
        payment.waitForFinished(10000);
    });
    payment.write("ping");
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += payment.readAllStandardOutput(), echoed.size() >= 4),
                             60000);
    QCOMPARE(echoed, QByteArray("ping"));
    QTRY_VERIFY_WITH_TIMEOUT(fileText(file).contains("--> (4б) 70 69 6E 67"), 20000);
}

void tst_CashierRights::cleanupTestCase()
{
    // The account's one-copy folder, which its copies made in the shared /tmp.
    if (id)
        QDir(QStringLiteral("/tmp/kovrelutil-%1").arg(id)).removeRecursively();
}

QTEST_GUILESS_MAIN(tst_CashierRights)
#include "tst_cashierrights.moc"
