#include "portlocation.h"

QString portFolder()
{
    return QString();
}

QString portLocation(const QString &portName)
{
    return portName;
}

PortEntry portEntry(const QString &location)
{
    Q_UNUSED(location);
    return PortEntry::Unknown;
}

void leaveExclusiveMode(QSerialPort &port)
{
    Q_UNUSED(port);
}
