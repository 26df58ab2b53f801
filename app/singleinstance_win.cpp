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

bool SingleInstance::programRuns(qint64 pid, const QString &program)
{
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return false;
    DWORD exitCode = 0;
    const bool alive = ::GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    wchar_t path[MAX_PATH];
    DWORD length = MAX_PATH;
    const bool named = ::QueryFullProcessImageNameW(process, 0, path, &length);
    ::CloseHandle(process);
    if (!alive || !named)
        return alive;
    // The number taken by another program since the copy ended: its file's name, without the
    // folder and ".exe", differs.
    QString name = QString::fromWCharArray(path, int(length));
    name.remove(0, name.lastIndexOf(QLatin1Char('\\')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? name : name.left(dot)) == program;
}

std::optional<bool> SingleInstance::lockHeld(const QString &path)
{
    // Opened to read, refusing writers: the owner, which has it open to write, makes this fail.
    // Readers (another copy's --status) share it and do not count.
    const QString native = QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const HANDLE file = ::CreateFileW(reinterpret_cast<LPCWSTR>(native.utf16()), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return false;
    }
    switch (::GetLastError()) {
    case ERROR_SHARING_VIOLATION:
        return true;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return false;
    default:
        return std::nullopt;
    }
}
