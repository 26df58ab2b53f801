#include "portlocation.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

QString portFolder()
{
    const QString folder = qEnvironmentVariable("KOVREL_PORT_DIR");
    return folder.isEmpty() ? QStringLiteral("/dev") : folder;
}

QString portLocation(const QString &portName)
{
    return QDir(portFolder()).filePath(portName);
}

PortEntry portEntry(const QString &location)
{
    // With the ids open() goes by.
    if (::faccessat(AT_FDCWD, QFile::encodeName(location).constData(), R_OK | W_OK, AT_EACCESS)
        == 0)
        return PortEntry::Usable;
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
        return PortEntry::Absent;
    case EACCES:
    case EPERM:
        return PortEntry::Forbidden;
    default:
        return PortEntry::Unknown;
    }
}

namespace {

std::atomic<int> heldHandle{-1};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGUSR1};
struct sigaction previousActions[std::size(fatalSignals)];

void leaveAndEnd(int signalNumber)
{
    leaveHeldPort();
    // The signal's action as it was (the system's own, or a sanitizer's): taken again when this
    // handler returns, as the signal is raised again, or the faulting instruction runs again.
    for (std::size_t i = 0; i < std::size(fatalSignals); ++i) {
        if (fatalSignals[i] == signalNumber)
            ::sigaction(signalNumber, &previousActions[i], nullptr);
    }
    if (signalNumber == SIGUSR1)
        ::signal(SIGUSR1, SIG_DFL);
    ::raise(signalNumber);
}

} // namespace

void holdPort(QSerialPort &port)
{
    if (port.isOpen())
        heldHandle = int(port.handle());
}

void letGoOfPort(QSerialPort &port)
{
    int handle = int(port.handle());
    heldHandle.compare_exchange_strong(handle, -1);
}

void leaveHeldPort()
{
    const int handle = heldHandle.load();
    if (handle >= 0)
        ::ioctl(handle, TIOCNXCL);
}

void leaveHeldPortOnFatalSignals()
{
    struct sigaction action = {};
    action.sa_handler = leaveAndEnd;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(fatalSignals); ++i)
        ::sigaction(fatalSignals[i], &action, &previousActions[i]);
}
