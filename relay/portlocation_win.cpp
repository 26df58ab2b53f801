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

void holdPort(QSerialPort &port)
{
    Q_UNUSED(port);
}

void letGoOfPort(QSerialPort &port)
{
    Q_UNUSED(port);
}

void leaveHeldPort() { }

void leaveHeldPortOnFatalSignals() { }
