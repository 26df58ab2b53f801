#include "simfile.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

int simOpen(const QByteArray &path, SimOpen how)
{
    int flags = O_CLOEXEC;
    switch (how) {
    case SimOpen::Read: flags |= O_RDONLY; break;
    case SimOpen::Append: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
    case SimOpen::Replace: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case SimOpen::Lock: flags |= O_RDWR | O_CREAT; break;
    case SimOpen::Device: flags |= O_RDWR | O_NOCTTY | O_NONBLOCK; break;
    }
    const int fd = ::open(path.constData(), flags, 0600);
    if (fd >= 0 && how == SimOpen::Device && ::isatty(fd)) {
        termios mode{};
        if (::tcgetattr(fd, &mode) == 0) {
            ::cfmakeraw(&mode);
            ::tcsetattr(fd, TCSANOW, &mode);
        }
    }
    return fd;
}

long simRead(int fd, void *buffer, std::size_t size)
{
    return long(::read(fd, buffer, size));
}

long simWrite(int fd, const void *data, std::size_t size)
{
    return long(::write(fd, data, size));
}

bool simAppend(int fd, const void *data, std::size_t size)
{
    // O_APPEND: the system puts each write at the end whole.
    return ::write(fd, data, size) == ssize_t(size);
}

void simClose(int fd)
{
    ::close(fd);
}

bool simWaitWritable(int fd, int milliseconds)
{
    pollfd ready{fd, POLLOUT, 0};
    return ::poll(&ready, 1, milliseconds) > 0;
}

bool simLockAlone(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool simExists(const QByteArray &path)
{
    return ::access(path.constData(), F_OK) == 0;
}

bool simRemove(const QByteArray &path)
{
    return ::unlink(path.constData()) == 0;
}

bool simReplace(const QByteArray &from, const QByteArray &to)
{
    return ::rename(from.constData(), to.constData()) == 0;
}
