#include "trafficlog.h"

bool TrafficLog::openOwnerOnly(QString *reason)
{
    // A file made here gets an access list for its owner alone, which Qt builds from the
    // permissions; its old copies were made here too. A file found in place keeps its own list.
    file.setFileName(fileName());
    // Unbuffered: the lines are already collected here, and a write error shows at once.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                  QFile::ReadOwner | QFile::WriteOwner))
        return true;
    *reason = file.errorString();
    return false;
}

bool TrafficLog::fileInPlace() const
{
    return file.exists();
}
