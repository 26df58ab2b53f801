#pragma once

// A virtual null-modem pair for tests: socat joins two ptys whose links carry port names
// (COM7 and COM8 by default) in a private port folder. The pair lives as long as the object;
// socat is ended by its own PID and the folder is removed.
//
//     VirtualPair pair;                       // starts socat, waits for both links
//     QVERIFY2(pair.isReady(), qPrintable(pair.errorString()));
//     pair.useAsPortFolder();                 // PortReader::open("COM7") now opens
//     pair.path("COM7")
//     ...
//     pair.stop();                            // the pair vanishes while ports may be open
//     pair.start();                           // and comes back under the same names

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

class VirtualPair
{
public:
    explicit VirtualPair(const QString &first = QStringLiteral("COM7"),
                         const QString &second = QStringLiteral("COM8"))
        : names{first, second}
    {
        if (!folder.isValid()) {
            error = QStringLiteral("no temporary folder: %1").arg(folder.errorString());
            return;
        }
#ifdef Q_OS_LINUX
        // socat must not outlive a test program that crashes (the signal comes when the
        // creating thread ends, so make the pair in the main thread).
        socat.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
        socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        start();
    }

    // Makes the pair (again, after stop()) with the same names in the same folder.
    bool start()
    {
        error.clear();
        socat.start(QStringLiteral("socat"), {end(names.at(0)), end(names.at(1))});
        if (!socat.waitForStarted()) {
            error = QStringLiteral("socat did not start: %1").arg(socat.errorString());
            return false;
        }
        const QDeadlineTimer deadline(5000);
        while (!linksExist()) {
            if (deadline.hasExpired() || socat.state() != QProcess::Running) {
                error = QStringLiteral("socat made no links in %1").arg(folder.path());
                stop();
                return false;
            }
            QThread::msleep(5);
        }
        return true;
    }

    ~VirtualPair()
    {
        stop();
    }

    VirtualPair(const VirtualPair &) = delete;
    VirtualPair &operator=(const VirtualPair &) = delete;

    bool isReady() const
    {
        return error.isEmpty() && socat.state() == QProcess::Running;
    }
    QString errorString() const
    {
        return error;
    }

    // The port folder holding the two links, and the full path of one of them.
    QString portFolder() const
    {
        return folder.path();
    }
    QString path(const QString &name) const
    {
        return folder.filePath(name);
    }

    // Makes bare port names ("COM7") of this process refer to this pair.
    void useAsPortFolder() const
    {
        qputenv("KOVREL_PORT_DIR", folder.path().toLocal8Bit());
    }

    // Ends socat (by PID); the links disappear and open ends stop working.
    void stop()
    {
        if (socat.state() == QProcess::NotRunning)
            return;
        socat.terminate(); // lets socat remove its links
        if (!socat.waitForFinished(3000)) {
            socat.kill();
            socat.waitForFinished(3000);
        }
    }

private:
    QString end(const QString &name) const
    {
        return QStringLiteral("pty,raw,echo=0,link=%1").arg(path(name));
    }

    bool linksExist() const
    {
        for (const QString &name : names) {
            if (!QFileInfo::exists(path(name)))
                return false;
        }
        return true;
    }

    QStringList names;
    QTemporaryDir folder;
    QProcess socat;
    QString error;
};
