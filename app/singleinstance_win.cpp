#include "singleinstance.h"

#include <QStandardPaths>

#include <windows.h>

QString SingleInstance::privateFolder(QString *reason)
{
    // The user's own local application data, which other users cannot enter; its path in the
    // pipe's name also keeps users apart, pipe names being one namespace for the machine.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString native = QString(folder).replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Made level by level, as far as it is missing.
    qsizetype end = native.indexOf(QLatin1Char('\\'), 3);
    while (!native.isEmpty()) {
        const QString level = end < 0 ? native : native.left(end);
        if (!::CreateDirectoryW(reinterpret_cast<LPCWSTR>(level.utf16()), nullptr)
            && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            *reason = tr("не удаётся создать папку %1").arg(level);
            return QString();
        }
        if (end < 0)
            return folder;
        end = native.indexOf(QLatin1Char('\\'), end + 1);
    }
    *reason = tr("нет папки данных пользователя");
    return QString();
}
