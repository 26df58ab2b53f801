// One copy per settings store and user: a second launch of the real program shows the first
// copy's window and ends; every shell of the user finds the same copy, whatever its environment
// and whether the user has a login session then or had one when the copy started;
// a copy killed outright leaves nothing that blocks the next; copies with stores of their own do
// not meet; another user's files of the same names neither block nor fool a launch; the copy's
// socket takes short requests only.

#include "applicationnames.h"
#include "filetext.h"
#include "kovrelprocess.h"
#include "singleinstance.h"
#include "testaccount.h"

#include <QCryptographicHash>
#include <QLocalSocket>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <atomic>
#include <thread>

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

// Whether `path` is a socket of the user `owner`.
bool socketOf(const QString &path, uint owner)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode)
        && status.st_uid == owner;
}

// Makes `path` a folder with `mode` and `owner`.
bool makeFolder(const QString &path, int mode, uint owner)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0
        && ::chown(QFile::encodeName(path).constData(), owner, uid_t(-1)) == 0;
}

// A folder a test makes beforehand: its mode (-1: none), whether another user's rather than
// the user's whose folders are looked for, and whether a link to it stands in its place.
struct Made
{
    int mode = -1;
    bool others = false;
    bool link = false;
};

// The program's fallback folder for the user `id`, and the user's runtime folder.
QString fallbackFolder(uint id)
{
    return QStringLiteral("/tmp/kovrelutil-%1").arg(id);
}
QString userRuntimeFolder(uint id)
{
    return QStringLiteral("/run/user/%1").arg(id);
}

} // namespace

Q_DECLARE_METATYPE(Made)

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
    void replacedProgramStillRuns();
    void questionsLeaveLockAlone();
    void unfinishedRequestDropped_data();
    void unfinishedRequestDropped();
    void privateFolder_data();
    void privateFolder();
    void sameCopyFromEveryShell_data();
    void sameCopyFromEveryShell();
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
    // Starts `program` with `arguments` in `process`, as the account `id` unless that is this
    // process's user, with `home` as its HOME; with `database` as its password database when
    // one is given (the account's entry, and so its home there).
    static void launchAs(KovrelProcess &process, uint id, const QString &home,
                         const QStringList &arguments, const QString &database = QString(),
                         const QString &program = KOVRELUTIL_PATH);
    // Gives the account `user` the home `folder` in a password database kept there (the folder
    // of its copies' lock comes from it); the database's path.
    QString homeIn(const QTemporaryDir &folder) const;
    // A home's path short enough for the socket's path in it to fit a local socket's name,
    // whatever the application's name (which temporary folders take by default).
    static QString homeTemplate() { return QDir::tempPath() + QStringLiteral("/home-XXXXXX"); }

    QTemporaryDir config;
    QString settingsFile;
    // As root, accounts of the test's own: the user whose copies run, and another user of the
    // same till. Their folders in the shared /tmp and /run/user are this test's alone.
    uint user = 0;
    uint other = 0;
};

void tst_SingleInstance::launchAs(KovrelProcess &process, uint id, const QString &home,
                                  const QStringList &arguments, const QString &database,
                                  const QString &program)
{
    QProcessEnvironment environment = process.processEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    process.setProcessEnvironment(environment);
    if (id == ::geteuid()) {
        process.launch(arguments, program);
        return;
    }
    QStringList command = QStringList{QStringLiteral("setpriv")} + accountOptions(id)
        + QStringList{program} + arguments;
    if (!database.isEmpty())
        command = withPasswordDatabase(database) + command;
    process.launch(command.mid(1), QStandardPaths::findExecutable(command.first()));
}

QString tst_SingleInstance::homeIn(const QTemporaryDir &folder) const
{
    const QString database = folder.filePath(QStringLiteral("passwd"));
    return giveTo(folder.path(), user) && writePasswordDatabase(database, user, folder.path())
        ? database
        : QString();
}

void tst_SingleInstance::initTestCase()
{
    QVERIFY(config.isValid());
    user = freeAccountId(54321);
    other = freeAccountId(user + 1);
    QVERIFY(user && other);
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
    QVERIFY(!lockFile.isEmpty());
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

// A package upgrade replaces the program file under a running copy: the copy still runs it, and
// a question from a shell finds it as a later copy would.
void tst_SingleInstance::replacedProgramStillRuns()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString program = folder.filePath(QStringLiteral("KovrelUtil"));
    QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program));
    QProcess copy;
    copy.start(program, {QStringLiteral("30")});
    QVERIFY(copy.waitForStarted());
    const auto end = qScopeGuard([&] {
        copy.kill();
        copy.waitForFinished();
    });
    // The new file takes the old one's name; the running copy keeps the old, now nameless.
    QVERIFY(QFile::remove(program));
    QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program));

    const QString lockFile = SingleInstance(settingsFile).lockFilePath();
    {
        QFile lock(lockFile);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(copy.processId()) + "\nKovrelUtil\n"
                   + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId()
                   + '\n' + QSysInfo::bootUniqueId() + '\n');
    }
    QVERIFY(!SingleInstance(settingsFile).claim());
    QVERIFY(SingleInstance(settingsFile).firstIsRunning());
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
    // The user's home in the password database (none when not made); the program's folder in
    // it (<home>/.local/state/kovrelutil), made beforehand likewise.
    QTest::addColumn<Made>("home");
    QTest::addColumn<Made>("state");
    // The length the socket's path in the home's folder comes to; 0: a short home.
    QTest::addColumn<int>("socketPath");
    // The user's runtime folder (<runtime base>/<uid>), and the program's fallback folder
    // (<temporary base>/kovrelutil-<uid>).
    QTest::addColumn<Made>("runtime");
    QTest::addColumn<Made>("own");
    QTest::addColumn<QString>("found"); // "home", "runtime", "own" or "" (none)

    const Made none;
    const Made home{0755};
    const Made closed{0700};
    const Made closedLink{0700, false, true};
    const Made closedOthers{0700, true};

    // In the home, whatever else there is.
    QTest::newRow("home, made anew beside a runtime folder")
        << home << none << 0 << closed << none << "home";
    QTest::newRow("home, from before") << home << closed << 0 << none << none << "home";
    QTest::newRow("home, open to eyes") << home << Made{0755} << 0 << none << none << "home";
    QTest::newRow("home a link to the user's folder")
        << Made{0755, false, true} << none << 0 << none << none << "home";
    QTest::newRow("home as deep as a socket's name allows")
        << home << none << 107 << none << none << "home";
    // Made by the user (or left by a program of the user's): the home has it wrong at every
    // moment, so there is none rather than one that depends on the moment.
    QTest::newRow("home, open to writers") << home << Made{0777} << 0 << closed << none << "";
    QTest::newRow("home, group may write") << home << Made{0770} << 0 << none << none << "";
    QTest::newRow("home, a link") << home << closedLink << 0 << closed << none << "";
    QTest::newRow("home, another user's") << home << closedOthers << 0 << none << none << "";
    // A home that cannot hold it: the fallbacks, as without a home.
    QTest::newRow("home of another user")
        << Made{0755, true} << none << 0 << closed << none << "runtime";
    QTest::newRow("home the user may not write")
        << Made{0555} << none << 0 << none << none << "own";
    QTest::newRow("home a byte too deep for a socket's name")
        << home << none << 108 << closed << none << "runtime";

    // No home (a service's account).
    QTest::newRow("user's runtime folder") << none << none << 0 << closed << none << "runtime";
    QTest::newRow("runtime folder open to others")
        << none << none << 0 << Made{0755} << none << "own";
    QTest::newRow("runtime folder of another user")
        << none << none << 0 << closedOthers << none << "own";
    QTest::newRow("runtime folder a link") << none << none << 0 << closedLink << none << "own";
    QTest::newRow("no runtime folder") << none << none << 0 << none << none << "own";
    QTest::newRow("own folder from before") << none << none << 0 << none << closed << "own";
    QTest::newRow("own folder open to eyes") << none << none << 0 << none << Made{0755} << "own";
    QTest::newRow("own folder open to writers") << none << none << 0 << none << Made{0777} << "";
    QTest::newRow("own folder, group may write") << none << none << 0 << none << Made{0770} << "";
    QTest::newRow("another user's folder") << none << none << 0 << none << closedOthers << "";
    QTest::newRow("link to a folder") << none << none << 0 << none << closedLink << "";
}

void tst_SingleInstance::privateFolder()
{
    QFETCH(Made, home);
    QFETCH(Made, state);
    QFETCH(int, socketPath);
    QFETCH(Made, runtime);
    QFETCH(Made, own);
    QFETCH(QString, found);

    // As root, the folders are looked for as the test's account: the superuser may write into
    // any folder, and a user's own folders are not made by root.
    const bool root = ::geteuid() == 0;
    const uint me = root ? user : ::geteuid();
    if (!root && (home.others || state.others || runtime.others || own.others))
        QSKIP("Another user's folder is made by handing it over, which needs the superuser");
    // The bases as the system has them, /run/user and /tmp (writable by all, sticky), in a
    // place whose path leaves room for a home's.
    QTemporaryDir place(homeTemplate());
    QVERIFY(place.isValid());
    QVERIFY(QFile::setPermissions(place.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                      | QFileDevice::ExeOther));
    const QString runtimeBase = place.filePath(QStringLiteral("run/user"));
    const QString temporaryBase = place.filePath(QStringLiteral("tmp"));
    QVERIFY(makeFolder(runtimeBase, 0755, ::geteuid()));
    QVERIFY(makeFolder(temporaryBase, 01777, ::geteuid()));
    const auto put = [&](const QString &path, const Made &made) {
        if (made.mode < 0)
            return true;
        const uint owner = made.others ? other : me;
        if (!made.link)
            return makeFolder(path, made.mode, owner);
        const QString elsewhere = place.filePath(QFileInfo(path).fileName() + ".elsewhere");
        return makeFolder(elsewhere, made.mode, owner) && QFile::link(elsewhere, path);
    };
    // A home deep enough for the socket's path in it to come to `socketPath`.
    const QString inHome = QStringLiteral("/.local/state/kovrelutil/") + publicName(settingsFile)
        + QStringLiteral(".socket");
    const qsizetype homeName = socketPath == 0
        ? 4
        : socketPath - QFile::encodeName(place.path()).size() - 1 - inHome.size();
    QVERIFY(homeName > 0);
    const QString homeFolder = place.filePath(QString(homeName, QLatin1Char('h')));
    QVERIFY(socketPath == 0 || QFile::encodeName(homeFolder + inHome).size() == socketPath);
    const QString stateFolder = homeFolder + QStringLiteral("/.local/state/kovrelutil");
    const QString runtimeFolder = QDir(runtimeBase).filePath(QString::number(me));
    const QString ownFolder = QDir(temporaryBase).filePath(QStringLiteral("kovrelutil-%1").arg(me));
    QVERIFY(put(homeFolder, home));
    if (state.mode >= 0) {
        // Its parents the user's, as any program of the user's makes them.
        QVERIFY(QDir(homeFolder).mkpath(QStringLiteral(".local/state")));
        QVERIFY(giveTo(homeFolder, me));
        QVERIFY(put(stateFolder, state));
    }
    QVERIFY(put(runtimeFolder, runtime));
    QVERIFY(put(ownFolder, own));

    QString reason;
    QString folder;
    {
        const auto backToRoot = qScopeGuard([root] {
            if (root && (::seteuid(0) != 0 || ::setegid(0) != 0))
                qFatal("cannot take the superuser back");
        });
        if (root)
            QVERIFY(::setegid(me) == 0 && ::seteuid(me) == 0);
        folder = SingleInstance::privateFolder(homeFolder, runtimeBase, temporaryBase, &reason);
    }

    const QString expected = found == QLatin1String("home") ? stateFolder
        : found == QLatin1String("runtime")                 ? runtimeFolder
        : found == QLatin1String("own")                     ? ownFolder
                                                            : QString();
    QCOMPARE(folder, expected);
    QCOMPARE(reason.isEmpty(), !expected.isEmpty());
    if (expected.isEmpty()) {
        // The reason names the folder refused: the home's when it had one made, else the own.
        QVERIFY2(reason.contains(state.mode >= 0 ? stateFolder : ownFolder), qPrintable(reason));
        return;
    }
    // Only the user may enter, whatever was there before.
    struct stat status;
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
    QCOMPARE(uint(status.st_uid), me);
    QCOMPARE(int(status.st_mode & 07777), 0700);
    if (found == QLatin1String("home") && state.mode < 0) {
        // The parents it made are the user's, with the user's default mode.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        for (const QString &parent : {homeFolder + "/.local", homeFolder + "/.local/state"}) {
            QCOMPARE(::lstat(QFile::encodeName(parent).constData(), &status), 0);
            QCOMPARE(uint(status.st_uid), me);
            QCOMPARE(int(status.st_mode & 07777), int(0777 & ~mask));
        }
    }
}

void tst_SingleInstance::sameCopyFromEveryShell_data()
{
    // The test's own account runs it, with a home in the password database; else this user.
    QTest::addColumn<bool>("account");
    // The account has /run/user/<uid> when the copy starts, and when it is asked.
    QTest::addColumn<bool>("runtimeAtStart");
    QTest::addColumn<bool>("runtimeWhenAsked");
    QTest::addColumn<bool>("bare"); // asked with an empty environment, else another session's

    // The copy runs in a session with its own XDG_RUNTIME_DIR and TMPDIR; the user asks from
    // env -i, or from a shell of another session.
    QTest::newRow("asked from env -i") << false << false << false << true;
    QTest::newRow("asked from another session") << false << false << false << false;
    // As root: the till's account logged in (with /run/user/<uid>), asked through su from
    // root's shell, which keeps root's environment; and without a login, asked from cron.
    QTest::newRow("account logged in, asked through su") << true << true << true << false;
    QTest::newRow("account without a login, asked from cron") << true << false << false << true;
    // The user's day: a copy started before the first login (cron @reboot, a service) and the
    // desktop's autostart in the login session that follows; a copy left running by nohup
    // after the last session ended, which takes /run/user/<uid> with it, and cron's later.
    QTest::newRow("a copy started without a login session is found by one started in a session")
        << true << false << true << false;
    QTest::newRow("a copy that outlived the user's sessions is found from cron")
        << true << true << false << true;
}

void tst_SingleInstance::sameCopyFromEveryShell()
{
    QFETCH(bool, account);
    QFETCH(bool, runtimeAtStart);
    QFETCH(bool, runtimeWhenAsked);
    QFETCH(bool, bare);

    if (account && ::geteuid() != 0)
        QSKIP("The copy of another account runs through setpriv, which needs the superuser");
    if (account && (runtimeAtStart || runtimeWhenAsked)
        && !QFileInfo(QStringLiteral("/run/user")).isDir())
        QSKIP("No /run/user on this system");
    const uint id = account ? user : ::geteuid();
    // HOME, and the store's folder; the account's home in the password database is another.
    QTemporaryDir home;
    QTemporaryDir accountHome(homeTemplate());
    QTemporaryDir session;
    QTemporaryDir otherSession;
    QVERIFY(home.isValid() && accountHome.isValid() && session.isValid() && otherSession.isValid());
    QVERIFY(makeFolder(session.filePath("runtime"), 0700, id)
            && makeFolder(session.filePath("tmp"), 01777, id)
            && makeFolder(otherSession.filePath("runtime"), 0700, ::geteuid())
            && makeFolder(otherSession.filePath("tmp"), 01777, ::geteuid()));
    QVERIFY(giveTo(home.path(), id) && giveTo(session.path(), id));
    const QString database = account ? homeIn(accountHome) : QString();
    QVERIFY(!account || !database.isEmpty());
    QString folder;
    // The folders of the test's own account are removed after.
    const auto removeFolders = qScopeGuard([account, id] {
        if (account) {
            QDir(userRuntimeFolder(id)).removeRecursively();
            QDir(fallbackFolder(id)).removeRecursively();
        }
    });
    // The account's runtime folder as the system makes it at login, and removes it with the
    // last session.
    const auto setRuntimeFolder = [id](bool made) {
        return made ? QFileInfo::exists(userRuntimeFolder(id))
                || makeFolder(userRuntimeFolder(id), 0700, id)
                    : QDir(userRuntimeFolder(id)).removeRecursively();
    };
    if (account) {
        QVERIFY(!QFileInfo::exists(userRuntimeFolder(id)));
        QVERIFY(setRuntimeFolder(runtimeAtStart));
        // The one the account's home holds, at every moment.
        folder = accountHome.filePath(QStringLiteral(".local/state/kovrelutil"));
    } else {
        QString reason;
        folder = SingleInstance::privateFolder(&reason);
        QVERIFY2(!folder.isEmpty(), qPrintable(reason));
    }
    const auto inSession
        = [](QProcessEnvironment environment, const QString &runtime, const QString &temporary) {
              environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
              environment.insert(QStringLiteral("TMPDIR"), temporary);
              return environment;
          };
    // Runs the program as the user with `arguments`; its exit status and what it printed.
    const auto run = [&](const QProcessEnvironment &environment, const QStringList &arguments,
                         QString *output) {
        KovrelProcess program(home.path());
        program.setProcessEnvironment(environment);
        launchAs(program, id, home.path(), arguments, database);
        if (!program.finishes())
            return -1;
        *output
            = QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError());
        return program.exitCode();
    };

    KovrelProcess copy(home.path());
    const QProcessEnvironment copyEnvironment = inSession(
        copy.processEnvironment(), session.filePath("runtime"), session.filePath("tmp"));
    copy.setProcessEnvironment(copyEnvironment);
    launchAs(copy, id, home.path(), {"--minimized"}, database);
    QString output;
    QTRY_COMPARE_WITH_TIMEOUT(run(copyEnvironment, {"--status"}, &output), 0, 60000);

    // The moment of the question: the account has logged in since, or logged out.
    if (account)
        QVERIFY(setRuntimeFolder(runtimeWhenAsked));
    QProcessEnvironment asking;
    if (bare) {
        // Only what names the store and lets a second launch open its window.
        asking.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        asking.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        asking = inSession(copy.processEnvironment(), otherSession.filePath("runtime"),
                           otherSession.filePath("tmp"));
    }
    QCOMPARE(run(asking, {"--status"}, &output), 0);
    QVERIFY2(output.startsWith(QStringLiteral("Состояние: ")), qPrintable(output));
    // A second launch shows the copy's window and ends.
    QCOMPARE(run(asking, {}, &output), 0);
    QVERIFY2(output.contains(shownText), qPrintable(output));
    QCOMPARE(copy.state(), QProcess::Running);
    // The lock is where the folder rule puts it, whatever the copy's environment said.
    QVERIFY2(QFile::exists(QDir(folder).filePath(publicName(storeIn(home)) + ".lock")),
             qPrintable(folder));
    QCOMPARE(run(asking, {"--quit"}, &output), 0);
    QVERIFY2(output.contains(QStringLiteral("Программа остановлена.")), qPrintable(output));
    QVERIFY(copy.finishes());
    QCOMPARE(copy.exitCode(), 0);
}

void tst_SingleInstance::otherUsersFiles_data()
{
    QTest::addColumn<QString>("script"); // run by the other user; empty: a copy of the program
    QTest::addColumn<QString>("socket"); // where its socket shows; %1: the store's public name
    QTest::addColumn<bool>("userHome"); // the user has a home in the password database
    QTest::addColumn<bool>("protectedCopy"); // the user's copy keeps a second one out

    // Run by the other user with the shared folder, the public name and this host's name: a
    // lock that names a live process, and a socket anybody may connect to that answers as a
    // first copy would.
    const QString impostor = QStringLiteral(
        "printf '%s\\nsocat\\n%s\\n' $$ \"$3\" > \"$1.lock\" && chmod 600 \"$1.lock\" && "
        "exec socat UNIX-LISTEN:\"$2\",mode=777,fork SYSTEM:'echo shown'");

    // The user without a home, so with the fallback folder in the shared /tmp.
    QTest::newRow("another user's copy of the program")
        << QString() << fallbackFolder(other) + "/%1.socket" << false << true;
    // The names anybody can work out, in the shared folder.
    QTest::newRow("another user's lock and socket")
        << "cd \"$0\" && set -- \"$1\" \"$1.socket\" \"$2\" && " + impostor << "/tmp/%1.socket"
        << false << true;
    // Another user makes the fallback folder of the user's name first: a user with a home
    // never looks there; without one, the program runs unprotected and says so.
    const QString takenFolder
        = QStringLiteral("mkdir -m 777 \"$0/kovrelutil-%1\" && cd \"$0/kovrelutil-%1\" && "
                         "set -- \"$1\" \"$1.socket\" \"$2\" && ")
              .arg(user)
        + impostor;
    QTest::newRow("another user's folder in place of the fallback, user with a home")
        << takenFolder << fallbackFolder(user) + "/%1.socket" << true << true;
    QTest::newRow("another user's folder in place of the fallback, user without a home")
        << takenFolder << fallbackFolder(user) + "/%1.socket" << false << false;
}

void tst_SingleInstance::otherUsersFiles()
{
    QFETCH(QString, script);
    QFETCH(QString, socket);
    QFETCH(bool, userHome);
    QFETCH(bool, protectedCopy);

    if (::geteuid() != 0)
        QSKIP("Two users are made through setpriv, which needs the superuser");
    // A store of this test's own, so that no earlier copy's files are found; both users' files
    // in the shared folder are removed after.
    QTemporaryDir home;
    QTemporaryDir logs;
    QVERIFY(home.isValid() && logs.isValid());
    QVERIFY(giveTo(home.path(), user) && giveTo(logs.path(), user));
    QVERIFY(!QFileInfo::exists(userRuntimeFolder(user)));
    QTemporaryDir accountHome(homeTemplate());
    const QString database = userHome ? homeIn(accountHome) : QString();
    QVERIFY(!userHome || !database.isEmpty());
    const QString name = publicName(storeIn(home));
    const auto removeFiles = qScopeGuard([this, name] {
        QDir(fallbackFolder(user)).removeRecursively();
        QDir(fallbackFolder(other)).removeRecursively();
        QFile::remove(QStringLiteral("/tmp/%1.lock").arg(name));
        QFile::remove(QStringLiteral("/tmp/%1.socket").arg(name));
    });

    KovrelProcess others(home.path());
    if (script.isEmpty())
        launchAs(others, other, QDir::tempPath(), {"--minimized"});
    else
        launchAs(others, other, QDir::tempPath(),
                 {"-c", script, "/tmp", name, QSysInfo::machineHostName()}, QString(),
                 QStringLiteral("/bin/sh"));
    QTRY_VERIFY2_WITH_TIMEOUT(socketOf(socket.arg(name), other), qPrintable(others.errorText()),
                              60000);

    // The user's launch runs, with its window and its traffic file...
    KovrelProcess first(home.path());
    launchAs(first, user, home.path(), {"--minimized", "--traffic-log", logs.path()}, database);
    const QString file = logs.filePath(QStringLiteral("kovrel-traffic.log"));
    QTRY_VERIFY_WITH_TIMEOUT(fileText(file).contains(QStringLiteral("Журнал начат")), 60000);
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(others.state(), QProcess::Running);

    if (protectedCopy) {
        // ...and is the copy that a second launch of the user finds.
        KovrelProcess second(home.path());
        launchAs(second, user, home.path(), {}, database);
        QVERIFY(second.finishes());
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.errorText().contains(shownText));
        QCOMPARE(first.state(), QProcess::Running);
    } else {
        // ...and says that it keeps no second copy out.
        verifySaysUnprotected(first, file, fallbackFolder(user));
    }
}

void tst_SingleInstance::socketPlaceTaken()
{
    // Something the program cannot remove where its socket goes: it runs on, and says so.
    QTemporaryDir home;
    QTemporaryDir logs;
    QVERIFY(home.isValid() && logs.isValid());
    const QString socket = SingleInstance(storeIn(home)).serverName();
    QVERIFY(QDir().mkpath(socket + QStringLiteral("/inside")));
    const auto removeFolder = qScopeGuard([socket] { QDir(socket).removeRecursively(); });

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
