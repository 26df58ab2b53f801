#pragma once

#include <QFile>
#include <QString>

// A text file's whole content; empty when it cannot be read (yet).
inline QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
