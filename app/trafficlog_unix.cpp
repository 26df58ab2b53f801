#include "trafficlog.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t ownerOnly = S_IRUSR | S_IWUSR;

// Why what was found must not take card data; empty for a regular file of this user's.
QString refusal(const struct stat &status)
{
    if (S_ISLNK(status.st_mode))
        return TrafficLog::tr("это символическая ссылка");
    if (S_ISDIR(status.st_mode))
        return TrafficLog::tr("это папка");
    if (!S_ISREG(status.st_mode))
        return TrafficLog::tr("это не обычный файл");
    if (status.st_uid != ::geteuid())
        return TrafficLog::tr("это файл другого пользователя");
    return QString();
}

// Opens `name` when it is a regular file of this user's, and closes it to others. Decided on
// what was opened, never on the name alone, so nothing can be swapped in between; a link is not
// followed, and a fifo or a device is never waited on. The descriptor, or -1 with the reason.
int openOwnFile(const QByteArray &name, int flags, QString *reason)
{
    struct stat status;
    const int fd = ::open(name.constData(),
                          flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, ownerOnly);
    if (fd < 0) {
        const int error = errno;
        // A link, a folder or a fifo without a reader is said as such, not by the error it gave.
        *reason = ::lstat(name.constData(), &status) == 0 ? refusal(status) : QString();
        if (reason->isEmpty())
            *reason = qt_error_string(error);
        return -1;
    }
    if (::fstat(fd, &status) != 0) {
        *reason = qt_error_string(errno);
    } else {
        *reason = refusal(status);
        if (reason->isEmpty() && (status.st_mode & 07777) != ownerOnly
            && ::fchmod(fd, ownerOnly) != 0) {
            const int error = errno;
            *reason = TrafficLog::tr("не удаётся закрыть файл для других: %1")
                          .arg(qt_error_string(error));
        }
    }
    if (reason->isEmpty())
        return fd;
    ::close(fd);
    return -1;
}

} // namespace

bool TrafficLog::openOwnerOnly(QString *reason)
{
    // Copies an older version left open to others are closed too; whatever else is in their
    // places is not the program's to change.
    for (int n = 1; n <= keptFiles; ++n) {
        QString ignored;
        const int fd = openOwnFile(QFile::encodeName(copyName(n)), O_RDONLY, &ignored);
        if (fd >= 0)
            ::close(fd);
    }
    const int fd
        = openOwnFile(QFile::encodeName(fileName()), O_WRONLY | O_APPEND | O_CREAT, reason);
    if (fd < 0)
        return false;
    // Unbuffered: the lines are already collected here, and a write error shows at once.
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        *reason = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

bool TrafficLog::fileInPlace() const
{
    // Not removed, nor moved or replaced: the name still leads to the open file.
    struct stat open;
    struct stat named;
    return ::fstat(file.handle(), &open) == 0
        && ::lstat(QFile::encodeName(fileName()).constData(), &named) == 0
        && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}
