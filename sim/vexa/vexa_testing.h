#pragma once

// Qt-side conveniences over the simulated driver's control surface, for test programs.

#include "vexa_control.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The driver's call log, one call a line, oldest first.
inline QStringList vexaCallLog()
{
    return QString::fromUtf8(vexa_call_log()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The call log without the channel's reads, which a running relay makes all the time.
inline QStringList vexaDriverCalls()
{
    QStringList calls;
    for (const QString &call : vexaCallLog()) {
        if (!call.startsWith(QLatin1String("read(")))
            calls << call;
    }
    return calls;
}

// Takes every byte written to the pinpad channel so far.
inline QByteArray vexaTakeWritten()
{
    QByteArray bytes(vexa_pinpad_written(nullptr, 0), '\0');
    bytes.resize(vexa_pinpad_written(bytes.data(), int(bytes.size())));
    return bytes;
}
