#pragma once

// Qt-side conveniences over the simulated driver's control surface, for test programs.

#include "vexa_control.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// A call log's text (vexa_call_log's) as its lines, one call a line, oldest first.
inline QStringList vexaCallLines(const QByteArray &text)
{
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Calls without the channel's reads, which a running relay makes all the time.
inline QStringList vexaWithoutReads(const QStringList &calls)
{
    QStringList kept;
    for (const QString &call : calls) {
        if (!call.startsWith(QLatin1String("read(")))
            kept << call;
    }
    return kept;
}

// Calls without those that read the last error, which every failing step is followed by.
inline QStringList vexaWithoutErrorReads(const QStringList &calls)
{
    static const QStringList errorReaders{"getResultCode", "getResultDescription",
                                          "getDetailCode", "getDetailDescription"};
    QStringList kept;
    for (const QString &call : calls) {
        if (!errorReaders.contains(call.section(QLatin1Char('('), 0, 0)))
            kept << call;
    }
    return kept;
}

// The driver's call log.
inline QStringList vexaCallLog()
{
    return vexaCallLines(vexa_call_log());
}

// The call log without the channel's reads.
inline QStringList vexaDriverCalls()
{
    return vexaWithoutReads(vexaCallLog());
}

// Takes every byte written to the pinpad channel so far.
inline QByteArray vexaTakeWritten()
{
    QByteArray bytes(vexa_pinpad_written(nullptr, 0), '\0');
    bytes.resize(vexa_pinpad_written(bytes.data(), int(bytes.size())));
    return bytes;
}
