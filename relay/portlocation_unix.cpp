#include "portlocation.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>

#include <cerrno>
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

void leaveExclusiveMode(QSerialPort &port)
{
    if (port.isOpen())
        ::ioctl(port.handle(), TIOCNXCL);
}
