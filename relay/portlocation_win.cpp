#include "portlocation.h"

#include <windows.h>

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

namespace {

// A fault nobody handled ends the process with the fault's code, which tells the window of
// the crash; no debugger or error report is started for it.
LONG WINAPI endOnFault(EXCEPTION_POINTERS *)
{
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

void leaveHeldPortOnFatalSignals()
{
    // A crash is the window's to notice, by the process's end. The error mode keeps the
    // system's own box away; Wine does not look at it, but does call the filter.
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(endOnFault);
}
