#pragma once

// The real KovrelUtil (or another of its programs) in a process of its own, with a settings store (XDG_CONFIG_HOME) and
// optionally a port folder of the test's choosing; the rest of the environment is the test's
// (the offscreen platform under ctest). Ended by its PID when the object goes.
//
//     KovrelProcess first(config.path());
//     first.launch({"--minimized"});
//     ...
//     QVERIFY(second.finishes());

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStringList>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

// The program's settings store under a config home folder.
inline QString storeFileIn(const QString &configHome)
{
    return configHome + QLatin1Char('/') + QCoreApplication::organizationName() + QLatin1Char('/')
        + QCoreApplication::applicationName() + ".conf";
}

// Chooses the virtual port in the program's settings store under a config home folder.
inline void choosePort(const QString &configHome, int port)
{
    QSettings(storeFileIn(configHome), QSettings::IniFormat).setValue(QStringLiteral("Port"), port);
}

class KovrelProcess : public QProcess
{
public:
    explicit KovrelProcess(const QString &configHome, const QString &portFolder = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        if (!portFolder.isEmpty())
            environment.insert(QStringLiteral("KOVREL_PORT_DIR"), portFolder);
        setProcessEnvironment(environment);
#ifdef Q_OS_LINUX
        // The program must not outlive a test that crashes.
        setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    }

    ~KovrelProcess() override
    {
        if (state() != NotRunning) {
            kill();
            waitForFinished(10000);
        }
    }

#ifdef KOVRELUTIL_PATH
    void launch(const QStringList &arguments = {})
    {
        launch(arguments, QStringLiteral(KOVRELUTIL_PATH));
    }
#endif

    // Another of the program's executables (the relay host, say), or KovrelUtil from elsewhere.
    void launch(const QStringList &arguments, const QString &program)
    {
        start(program, arguments);
        waitForStarted();
    }

    // Ended by itself within the time, with an exit status.
    bool finishes(int timeoutMs = 60000)
    {
        return waitForFinished(timeoutMs) && exitStatus() == NormalExit;
    }

    QString errorText()
    {
        return QString::fromUtf8(readAllStandardError());
    }
};
