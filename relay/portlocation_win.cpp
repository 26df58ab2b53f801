/*
 * Hands port names through unchanged, with no folder to prepend.
 */
#include "portlocation.h"

QString portFolder()
{
    return QString();
}

QString portLocation(const QString &portName)
{
    return portName;
}
