// One copy per settings store and user: a second launch of the real program shows the first
// copy's window and ends; a copy killed outright leaves nothing that blocks the next; copies
// with stores of their own do not meet; another user's files of the same names neither block
// nor fool a launch.

#include "applicationnames.h"
#include "filetext.h"
#include "kovrelprocess.h"
#include "singleinstance.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QLocalSocket>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <atomic>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString shownText = QStringLiteral("Программа уже запущена: показано её окно.");
const QString unprotectedText = QStringLiteral("Защита от второй копии программы не работает: ");

// The part of the lock's and the socket's names that anybody can work out from a store's path.
QString publicName(const QString &settingsFile)
{
    return QStringLiteral("kovrelutil-")
        + QString::fromLatin1(
               QCryptographicHash::hash(settingsFile.toUtf8(), QCryptographicHash::Sha256)
                   .toHex()
                   .left(16));
}

// Whether a socket of the user `owner` whose name starts with `name` exists anywhere under
// `folder`.
bool socketUnder(const QString &folder, const QString &name, uint owner)
{
    QDirIterator entries(folder, {name + QLatin1Char('*')}, QDir::System | QDir::Files,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        struct stat status;
        if (::stat(QFile::encodeName(entries.next()).constData(), &status) == 0
            && S_ISSOCK(status.st_mode) && status.st_uid == owner)
            return true;
    }
    return false;
}

// A process of another local user: a user id no account has, with no groups, and without this
// session's runtime folder. It cannot outlive the test.
class OtherUserProcess : public QProcess
{
public:
    static uint userId()
    {
        uint id = 54321;
        while (::getpwuid(id))
            ++id;
        return id;
    }

    OtherUserProcess()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("HOME"), QDir::tempPath());
        setProcessEnvironment(environment);
    }
    ~OtherUserProcess() override
    {
        if (state() != NotRunning) {
            kill();
            waitForFinished(10000);
        }
    }

    bool launch(const QString &program, const QStringList &arguments)
    {
        const QString id = QString::number(userId());
        start(QStringLiteral("setpriv"),
              QStringList{"--reuid", id, "--regid", id, "--clear-groups", "--pdeathsig", "KILL",
                          "--", program}
                  + arguments);
        return waitForStarted();
    }
};

} // namespace

class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondLaunchShowsFirstWindow();
    void killedCopyDoesNotBlock();
    void storesOfTheirOwn();
    void staleLockTakenOver_data();
    void staleLockTakenOver();
    void questionsLeaveLockAlone();
    void unfinishedRequestDropped_data();
    void unfinishedRequestDropped();
    void privateFolder_data();
    void privateFolder();
    void otherUsersFiles_data();
    void otherUsersFiles();
    void socketPlaceTaken();

private:
    // The store of this test's copies, and the same path for another XDG_CONFIG_HOME.
    QString storeIn(const QTemporaryDir &home) const
    {
        return QString(settingsFile).replace(config.path(), home.path());
    }
    // The launch says once, on standard error and in its error line (which its traffic file
    // repeats), that it keeps no second copy out, and why.
    static void verifySaysUnprotected(KovrelProcess &program, const QString &trafficFile,
                                      const QString &reason);
    // Waits until the copy holding `store` answers a request to show its window.
    static bool answers(const QString &store)
    {
        return SingleInstance(store).activateFirst(60000);
    }

    QTemporaryDir config;
    // This session's runtime folder, and the temporary folder that all users share.
    QTemporaryDir runtime;
    QTemporaryDir shared;
    QString settingsFile;
};

void tst_SingleInstance::initTestCase()
{
    QVERIFY(config.isValid() && runtime.isValid() && shared.isValid());
    // Every copy here, this process included, has its own runtime folder and a temporary folder
    // like /tmp, writable by all, sticky.
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    qputenv("TMPDIR", shared.path().toLocal8Bit());
    // This process's store is the one the program's copies use (read before the first
    // settings object, which fixes the location).
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    setApplicationNames();
    settingsFile = QSettings().fileName();
    QVERIFY2(settingsFile.startsWith(config.path()), qPrintable(settingsFile));
}

void tst_SingleInstance::secondLaunchShowsFirstWindow()
{
    // The first copy is this process, with a minimized window.
    SingleInstance first(settingsFile);
    QVERIFY(first.claim());
    QVERIFY(first.listen());
    QWidget window;
    connect(&first, &SingleInstance::activationRequested, &window,
            [&window] { SingleInstance::bringToFront(&window); });
    window.showMinimized();
    QVERIFY(window.isMinimized());

    KovrelProcess second(config.path());
    second.launch();
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(second.errorText().contains(shownText), "the second launch says why it ends");
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
    QTRY_VERIFY(window.isActiveWindow());
}

void tst_SingleInstance::killedCopyDoesNotBlock()
{
    KovrelProcess first(config.path());
    first.launch({"--minimized"});
    QVERIFY(answers(settingsFile));

    KovrelProcess second(config.path());
    second.launch();
    QVERIFY(second.finishes());
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.errorText().contains(shownText));
    QCOMPARE(first.state(), QProcess::Running);

    // Killed outright: its lock file and its socket stay behind.
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(QFile::exists(SingleInstance(settingsFile).lockFilePath()));

    KovrelProcess next(config.path());
    next.launch();
    QVERIFY(answers(settingsFile));
    QCOMPARE(next.state(), QProcess::Running);
    // And the copy that took over is the one later launches find.
    KovrelProcess later(config.path());
    later.launch();
    QVERIFY(later.finishes());
    QCOMPARE(later.exitCode(), 0);
    QCOMPARE(next.state(), QProcess::Running);
}

void tst_SingleInstance::storesOfTheirOwn()
{
    QTemporaryDir otherHome;
    QVERIFY(otherHome.isValid());
    const QString otherStore = storeIn(otherHome);
    QVERIFY(otherStore != settingsFile);
    QVERIFY(SingleInstance(otherStore).lockFilePath()
            != SingleInstance(settingsFile).lockFilePath());
    QVERIFY(SingleInstance(otherStore).serverName() != SingleInstance(settingsFile).serverName());

    SingleInstance here(settingsFile);
    QVERIFY(here.claim());
    QVERIFY(!SingleInstance(settingsFile).claim());

    // A real copy with a store of its own runs beside this one.
    KovrelProcess other(otherHome.path());
    other.launch();
    QVERIFY(answers(otherStore));
    QCOMPARE(other.state(), QProcess::Running);
    QVERIFY(!SingleInstance(settingsFile).claim());
}

void tst_SingleInstance::staleLockTakenOver_data()
{
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("bootId");

    // A process that has ended.
    QProcess ended;
    ended.start(QStringLiteral("true"));
    QVERIFY(ended.waitForStarted());
    const qint64 gone = ended.processId();
    QVERIFY(ended.waitForFinished());
    const QString here = QSysInfo::machineHostName();
    const QByteArray boot = QSysInfo::bootUniqueId();

    QTest::newRow("owner gone") << gone << "KovrelUtil" << here << boot;
    // The machine is known by its id, whatever it is called now.
    QTest::newRow("owner gone, host renamed since") << gone << "KovrelUtil"
                                                    << "till-7" << boot;
    // Its number now belongs to a live process of another program.
    QTest::newRow("number now another program's")
        << QCoreApplication::applicationPid() << "KovrelUtil" << here << boot;
    // Before the last start of the machine; its number now belongs to a live process.
    QTest::newRow("earlier boot, number in use")
        << QCoreApplication::applicationPid()
        << QFileInfo(QCoreApplication::applicationFilePath()).fileName() << "till-7"
        << QByteArray("00000000-0000-0000-0000-000000000000");
}

void tst_SingleInstance::staleLockTakenOver()
{
    QFETCH(qint64, pid);
    QFETCH(QString, program);
    QFETCH(QString, host);
    QFETCH(QByteArray, bootId);

    // A lock as the program writes it, left by a copy that did not end in order.
    const QString lockFile = SingleInstance(settingsFile).lockFilePath();
    QVERIFY(lockFile.startsWith(runtime.path()));
    {
        QFile left(lockFile);
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.write(QByteArray::number(pid) + '\n' + program.toUtf8() + '\n' + host.toUtf8() + '\n'
                   + QSysInfo::machineUniqueId() + '\n' + bootId + '\n');
    }
    // A question from a shell finds no copy running...
    QVERIFY(!SingleInstance(settingsFile).firstIsRunning());
    QVERIFY(QFile::exists(lockFile));
    // ...and a copy that starts takes the lock over.
    SingleInstance instance(settingsFile);
    QVERIFY(instance.claim());
    QVERIFY(SingleInstance(settingsFile).firstIsRunning());
    QCOMPARE(fileText(lockFile).section(QLatin1Char('\n'), 0, 0),
             QString::number(QCoreApplication::applicationPid()));
}

void tst_SingleInstance::questionsLeaveLockAlone()
{
    // A support script asks over and over whether a copy runs while copies start (a till's
    // login, a restart): a question never keeps a starting copy from its lock.
    std::atomic<bool> done = false;
    std::thread asking([this, &done] {
        const SingleInstance question(settingsFile);
        while (!done)
            question.firstIsRunning();
    });
    const auto stop = qScopeGuard([&] {
        done = true;
        asking.join();
    });
    for (int i = 0; i < 500; ++i)
        QVERIFY2(SingleInstance(settingsFile).claim(), qPrintable(QString::number(i)));
}

void tst_SingleInstance::unfinishedRequestDropped_data()
{
    QTest::addColumn<QByteArray>("chunk"); // sent over and over, never ending a line
    QTest::addColumn<qint64>("length");    // at most this much of it
    QTest::addColumn<bool>("cutShort");    // the copy ends the connection before all is sent

    // Far longer than any request: the copy cuts the client off rather than keep it all.
    QTest::newRow("endless line") << QByteArray(1 << 20, 's') << (qint64(64) << 20) << true;
    // Never finished: the copy does not wait for it for ever.
    QTest::newRow("line never finished") << QByteArray("sta") << qint64(3) << false;
}

void tst_SingleInstance::unfinishedRequestDropped()
{
    QFETCH(QByteArray, chunk);
    QFETCH(qint64, length);
    QFETCH(bool, cutShort);

    // A client of the same user, on the socket of a real copy.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString store = storeIn(home);
    KovrelProcess copy(home.path());
    copy.launch({"--minimized"});
    QVERIFY(answers(store));
    QLocalSocket client;
    client.connectToServer(SingleInstance(store).serverName());
    QVERIFY(client.waitForConnected(10000));
    qint64 sent = 0;
    while (sent < length && client.state() == QLocalSocket::ConnectedState) {
        client.write(chunk);
        sent += chunk.size();
        client.waitForBytesWritten(30000);
    }

    QVERIFY(client.state() == QLocalSocket::UnconnectedState || client.waitForDisconnected(30000));
    QCOMPARE(sent < length, cutShort);
    // And the copy goes on answering.
    QCOMPARE(copy.state(), QProcess::Running);
    QVERIFY(!SingleInstance(store).askStatus(10000).isEmpty());
}

void tst_SingleInstance::privateFolder_data()
{
    // XDG_RUNTIME_DIR: a folder made with the mode and owner below ("runtime"), one that does
    // not exist ("missing"), or not set (empty).
    QTest::addColumn<QString>("runtimeFolder");
    QTest::addColumn<int>("runtimeMode");
    QTest::addColumn<uint>("runtimeOwner");
    QTest::addColumn<int>("ownMode"); // of the program's own folder made beforehand; -1: none
    QTest::addColumn<uint>("ownOwner");
    QTest::addColumn<bool>("ownLink"); // a link to a folder in its place
    QTest::addColumn<QString>("found"); // "runtime", "own" or "" (none)

    const uint me = ::geteuid();
    const uint other = OtherUserProcess::userId();
    QTest::newRow("session's runtime folder")
        << "runtime" << 0700 << me << -1 << me << false << "runtime";
    QTest::newRow("runtime folder open to others")
        << "runtime" << 0755 << me << -1 << me << false << "own";
    QTest::newRow("runtime folder of another user")
        << "runtime" << 0700 << other << -1 << me << false << "own";
    QTest::newRow("runtime folder missing") << "missing" << 0 << me << -1 << me << false << "own";
    QTest::newRow("no runtime folder") << QString() << 0 << me << -1 << me << false << "own";
    QTest::newRow("own folder from before") << QString() << 0 << me << 0700 << me << false << "own";
    QTest::newRow("own folder open to eyes")
        << QString() << 0 << me << 0755 << me << false << "own";
    QTest::newRow("own folder open to writers")
        << QString() << 0 << me << 0777 << me << false << "";
    QTest::newRow("own folder, group may write")
        << QString() << 0 << me << 0770 << me << false << "";
    QTest::newRow("another user's folder") << QString() << 0 << me << 0700 << other << false << "";
    QTest::newRow("link to a folder") << QString() << 0 << me << 0700 << me << true << "";
}

void tst_SingleInstance::privateFolder()
{
    QFETCH(QString, runtimeFolder);
    QFETCH(int, runtimeMode);
    QFETCH(uint, runtimeOwner);
    QFETCH(int, ownMode);
    QFETCH(uint, ownOwner);
    QFETCH(bool, ownLink);
    QFETCH(QString, found);

    if ((runtimeOwner != ::geteuid() || ownOwner != ::geteuid()) && ::geteuid() != 0)
        QSKIP("Another user's folder is made by handing it over, which needs the superuser");
    QTemporaryDir place;
    QVERIFY(place.isValid());
    const auto make = [](const QString &path, int mode, uint owner) {
        return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0
            && ::chown(QFile::encodeName(path).constData(), owner, uid_t(-1)) == 0;
    };
    const QString runtimePath = place.filePath(QStringLiteral("runtime"));
    if (runtimeFolder == QLatin1String("runtime"))
        QVERIFY(make(runtimePath, runtimeMode, runtimeOwner));
    // The temporary folder all users share, as /tmp.
    const QString temporary = place.filePath(QStringLiteral("tmp"));
    QVERIFY(make(temporary, 01777, 0));
    const QString own = QDir(temporary).filePath(QStringLiteral("kovrelutil-%1").arg(::geteuid()));
    if (ownLink) {
        QVERIFY(make(place.filePath(QStringLiteral("elsewhere")), ownMode, ownOwner));
        QVERIFY(QFile::link(place.filePath(QStringLiteral("elsewhere")), own));
    } else if (ownMode >= 0) {
        QVERIFY(make(own, ownMode, ownOwner));
    }

    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTemporary = qgetenv("TMPDIR");
    if (runtimeFolder.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimePath));
    qputenv("TMPDIR", QFile::encodeName(temporary));
    QString reason;
    const QString folder = SingleInstance::privateFolder(&reason);
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("TMPDIR", savedTemporary);

    const QString expected = found == QLatin1String("runtime") ? runtimePath
        : found == QLatin1String("own")                        ? own
                                                               : QString();
    QCOMPARE(folder, expected);
    QCOMPARE(reason.isEmpty(), !expected.isEmpty());
    if (expected.isEmpty()) {
        QVERIFY2(reason.contains(own), qPrintable(reason));
        return;
    }
    // Only the user may enter, whatever was there before.
    struct stat status;
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
    QCOMPARE(uint(status.st_uid), ::geteuid());
    QCOMPARE(int(status.st_mode & 07777), 0700);
}

void tst_SingleInstance::otherUsersFiles_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("runtimeFolder");

    // Run by the other user with the shared folder, the public name and this host's name: a
    // lock that names a live process, and a socket anybody may connect to that answers as a
    // first copy would.
    const QString impostor = QStringLiteral(
        "printf '%s\\nsocat\\n%s\\n' $$ \"$3\" > \"$1.lock\" && chmod 600 \"$1.lock\" && "
        "exec socat UNIX-LISTEN:\"$2\",mode=777,fork SYSTEM:'echo shown'");

    // The names anybody can work out, in the shared folder.
    QTest::newRow("another user's copy of the program") << QString() << true;
    QTest::newRow("another user's lock and socket")
        << "cd \"$0\" && set -- \"$1\" \"$1\" \"$2\" && " + impostor << true;
    // Before the user logs in, or in a session without a runtime folder, the program makes a
    // folder of its own in the shared one: another user may have made one of that name first.
    QTest::newRow("another user's folder in place of the program's")
        << QStringLiteral("mkdir -m 777 \"$0/kovrelutil-%1\" && cd \"$0/kovrelutil-%1\" && "
                          "set -- \"$1\" \"$1.socket\" \"$2\" && ")
                .arg(::geteuid())
            + impostor
        << false;
}

void tst_SingleInstance::otherUsersFiles()
{
    QFETCH(QString, script);
    QFETCH(bool, runtimeFolder);

    if (::geteuid() != 0)
        QSKIP("Another user's files are made through setpriv, which needs the superuser");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv (util-linux) is missing: no second user can be made");

    // A store of this test's own, so that no earlier copy's files are found.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString name = publicName(storeIn(home));
    OtherUserProcess other;
    other.setProcessEnvironment([&] {
        QProcessEnvironment environment = other.processEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        return environment;
    }());
    if (script.isEmpty())
        QVERIFY(other.launch(KOVRELUTIL_PATH, {"--minimized"}));
    else
        QVERIFY(other.launch("/bin/sh",
                             {"-c", script, shared.path(), name, QSysInfo::machineHostName()}));
    QTRY_VERIFY2_WITH_TIMEOUT(socketUnder(shared.path(), name, OtherUserProcess::userId()),
                              qPrintable(QString::fromUtf8(other.readAllStandardError())), 60000);

    // This user's launch runs, with its window and its traffic file...
    QTemporaryDir logs;
    QVERIFY(logs.isValid());
    KovrelProcess first(home.path());
    if (!runtimeFolder) {
        QProcessEnvironment environment = first.processEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        first.setProcessEnvironment(environment);
    }
    first.launch({"--minimized", "--traffic-log", logs.path()});
    const QString file = logs.filePath(QStringLiteral("kovrel-traffic.log"));
    QTRY_VERIFY_WITH_TIMEOUT(fileText(file).contains(QStringLiteral("Журнал начат")), 60000);
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(other.state(), QProcess::Running);

    if (runtimeFolder) {
        // ...and is the copy that a second launch of this user finds.
        KovrelProcess second(home.path());
        second.launch();
        QVERIFY(second.finishes());
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.errorText().contains(shownText));
        QCOMPARE(first.state(), QProcess::Running);
    } else {
        // ...and says that it keeps no second copy out.
        verifySaysUnprotected(first, file, QStringLiteral("kovrelutil-%1").arg(::geteuid()));
    }
}

void tst_SingleInstance::socketPlaceTaken()
{
    // Something the program cannot remove where its socket goes: it runs on, and says so.
    QTemporaryDir home;
    QTemporaryDir logs;
    QVERIFY(home.isValid() && logs.isValid());
    const QString socket = SingleInstance(storeIn(home)).serverName();
    QVERIFY(socket.startsWith(runtime.path()));
    QVERIFY(QDir().mkpath(socket + QStringLiteral("/inside")));

    KovrelProcess program(home.path());
    program.launch({"--minimized", "--traffic-log", logs.path()});
    const QString file = logs.filePath(QStringLiteral("kovrel-traffic.log"));
    verifySaysUnprotected(program, file, QString());
}

void tst_SingleInstance::verifySaysUnprotected(KovrelProcess &program, const QString &trafficFile,
                                               const QString &reason)
{
    QString errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += program.errorText(), errors.contains(unprotectedText)),
                             60000);
    QVERIFY2(errors.contains(reason), qPrintable(errors));
    QTRY_VERIFY_WITH_TIMEOUT(
        fileText(trafficFile).contains(QStringLiteral("Ошибка: ") + unprotectedText), 30000);
    errors += program.errorText();
    QCOMPARE(errors.count(unprotectedText), 1);
    QCOMPARE(program.state(), QProcess::Running);
}

QTEST_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
