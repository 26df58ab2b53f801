// One copy per settings store: a second launch of the real program shows the first copy's
// window and ends; a copy killed outright leaves nothing that blocks the next; copies with
// stores of their own do not meet.

#include "applicationnames.h"
#include "kovrelprocess.h"
#include "singleinstance.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

namespace {
const QString shownText = QStringLiteral("Программа уже запущена: показано её окно.");
} // namespace

class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondLaunchShowsFirstWindow();
    void killedCopyDoesNotBlock();
    void storesOfTheirOwn();

private:
    // The store of this test's copies, and the same path for another XDG_CONFIG_HOME.
    QString storeIn(const QTemporaryDir &home) const
    {
        return QString(settingsFile).replace(config.path(), home.path());
    }
    // Waits until the copy holding `store` answers a request to show its window.
    static bool answers(const QString &store)
    {
        return SingleInstance(store).activateFirst(60000);
    }

    QTemporaryDir config;
    QString settingsFile;
};

void tst_SingleInstance::initTestCase()
{
    QVERIFY(config.isValid());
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
    QVERIFY(QFile::exists(SingleInstance::lockFilePath(settingsFile)));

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
    QVERIFY(SingleInstance::lockFilePath(otherStore) != SingleInstance::lockFilePath(settingsFile));
    QVERIFY(SingleInstance::serverName(otherStore) != SingleInstance::serverName(settingsFile));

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

QTEST_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
