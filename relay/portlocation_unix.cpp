/*
 * Turns a port name into a path under a folder reread from the environment each call.
 */
#include "portlocation.h"

#include <QDir>

QString portFolder()
{
    const QString folder = qEnvironmentVariable("KOVREL_PORT_DIR");
    return folder.isEmpty() ? QStringLiteral("/dev") : folder;
}

QString portLocation(const QString &portName)
{
    return QDir(portFolder()).filePath(portName);
}
