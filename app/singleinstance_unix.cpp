#include "singleinstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Whether `folder` is a folder (not a link to one) of this user's; `status` gets its mode.
bool ownFolder(const QByteArray &folder, mode_t *mode)
{
    struct stat status;
    if (::lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode)
        || status.st_uid != ::geteuid())
        return false;
    *mode = status.st_mode;
    return true;
}

} // namespace

QString SingleInstance::privateFolder(QString *reason)
{
    // Never from the environment: XDG_RUNTIME_DIR and TMPDIR differ between a desktop session,
    // su, sudo, cron and SSH, and every one of them must find the same copy.
    return privateFolder(QStringLiteral("/run/user"), QStringLiteral("/tmp"), reason);
}

QString SingleInstance::privateFolder(const QString &runtimeBase, const QString &temporaryBase,
                                      QString *reason)
{
    const uid_t user = ::geteuid();
    // The runtime folder the system makes for the user while logged in, when only the user can
    // enter it.
    const QString runtime = QDir(runtimeBase).filePath(QString::number(user));
    mode_t mode = 0;
    if (ownFolder(QFile::encodeName(runtime), &mode) && (mode & 077) == 0)
        return runtime;

    // Without one (no login: a service, cron), a folder of the program's own, made by this user
    // for this user alone. One that somebody else made, or may write into, is never used: its
    // lock and socket could be anybody's.
    const QString folder = QDir(temporaryBase).filePath(QStringLiteral("kovrelutil-%1").arg(user));
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *reason = tr("не удаётся создать папку %1: %2").arg(folder, systemError());
        return QString();
    }
    if (!ownFolder(path, &mode) || (mode & (S_IWGRP | S_IWOTH)) != 0) {
        *reason
            = tr("папка %1 не принадлежит пользователю или открыта другим для записи").arg(folder);
        return QString();
    }
    // Ours and closed to other writers, but perhaps open to their eyes: closed to them too.
    if ((mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        *reason = tr("не удаётся закрыть папку %1 для других: %2").arg(folder, systemError());
        return QString();
    }
    return folder;
}

bool SingleInstance::programRuns(qint64 pid, const QString &program)
{
    // Another user's process still counts as alive.
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return false;
    // The number taken by another program since the copy ended.
    QString file = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    // A program file replaced under the running copy (an upgrade) reads "NAME (deleted)".
    const QLatin1String replaced(" (deleted)");
    if (file.endsWith(replaced))
        file.chop(replaced.size());
    return file.isEmpty() || QFileInfo(file).fileName() == program;
}
