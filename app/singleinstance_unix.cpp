#include "singleinstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// The longest path a local socket's name holds: its field less the ending zero.
constexpr qsizetype socketPathLimit = sizeof(sockaddr_un::sun_path) - 1;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Whether `folder` is a folder (not a link to one) of this user's; `mode` gets its mode.
bool ownFolder(const QByteArray &folder, mode_t *mode)
{
    struct stat status;
    if (::lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode)
        || status.st_uid != ::geteuid())
        return false;
    *mode = status.st_mode;
    return true;
}

// The user's home as the password database has it; empty without one.
QString passwordHome()
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found))
           == ERANGE)
        buffer.resize(buffer.size() * 2);
    return error == 0 && found && found->pw_dir ? QFile::decodeName(found->pw_dir) : QString();
}

// Whether `home` is a folder of the user's that the user may write into. A link to one counts:
// a home moved elsewhere is still the user's.
bool usableHome(const QString &home)
{
    const QByteArray path = QFile::encodeName(home);
    struct stat status;
    return QDir::isAbsolutePath(home) && ::stat(path.constData(), &status) == 0
        && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()
        && ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) == 0;
}

// `folder`, made for this user alone, or the one there when it is fit: one that somebody else
// made, a link, or one that others may write into is never used, as its lock and socket could
// be anybody's. Empty, with `reason` set, when it cannot be had.
QString keptFolder(const QString &folder, QString *reason)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *reason = SingleInstance::tr("не удаётся создать папку %1: %2").arg(folder, systemError());
        return QString();
    }
    mode_t mode = 0;
    if (!ownFolder(path, &mode) || (mode & (S_IWGRP | S_IWOTH)) != 0) {
        *reason = SingleInstance::tr(
                      "папка %1 не принадлежит пользователю или открыта другим для записи")
                      .arg(folder);
        return QString();
    }
    // Ours and closed to other writers, but perhaps open to their eyes: closed to them too.
    if ((mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        *reason = SingleInstance::tr("не удаётся закрыть папку %1 для других: %2")
                      .arg(folder, systemError());
        return QString();
    }
    return folder;
}

} // namespace

QString SingleInstance::privateFolder(QString *reason)
{
    // Never from the environment: HOME, XDG_RUNTIME_DIR and TMPDIR differ between a desktop
    // session, su, sudo, cron and SSH, and every one of them must find the same copy.
    return privateFolder(passwordHome(), QStringLiteral("/run/user"), QStringLiteral("/tmp"),
                         reason);
}

QString SingleInstance::privateFolder(const QString &home, const QString &runtimeBase,
                                      const QString &temporaryBase, QString *reason)
{
    // In the home, which is there before the user's first login and after the last session
    // ends, unlike the runtime folder: the same folder at every moment of the user's day.
    if (usableHome(home)) {
        const QString folder = QDir(home).filePath(QStringLiteral(".local/state/kovrelutil"));
        // Every store's socket has a name as long.
        if (QFile::encodeName(socketPath(folder, QString())).size() <= socketPathLimit) {
            // Its parents with the user's default mode, as any program makes them; a failure
            // shows as the folder's own.
            QDir(home).mkpath(QStringLiteral(".local/state"));
            return keptFolder(folder, reason);
        }
    }

    // Without such a home (a service's account, a home elsewhere's or read-only), the runtime
    // folder the system makes for the user while logged in, when only the user can enter it.
    const uid_t user = ::geteuid();
    const QString runtime = QDir(runtimeBase).filePath(QString::number(user));
    mode_t mode = 0;
    if (ownFolder(QFile::encodeName(runtime), &mode) && (mode & 077) == 0)
        return runtime;

    // Without one (no login: a service, cron), a folder of the program's own in the shared one;
    // another user may have made one of that name first, and then there is none.
    return keptFolder(QDir(temporaryBase).filePath(QStringLiteral("kovrelutil-%1").arg(user)),
                      reason);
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

std::optional<bool> SingleInstance::lockHeld(const QString &)
{
    // A lock file outlives its owner here whatever it holds: the process it names decides.
    return std::nullopt;
}
