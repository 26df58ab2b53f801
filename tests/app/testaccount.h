#pragma once

// Accounts of a test's own, for tests that run as root: a number that is neither a user's nor a
// group's, so that the account owns nothing but what the test gives it; processes take it on
// through setpriv. Such a number has no entry in the password database; a process that should
// find one (its home) gets a database of its own through withPasswordDatabase().
//
//     const uint id = freeAccountId(62000);
//     QVERIFY(giveTo(home.path(), id));
//     program.launch(accountOptions(id) + QStringList{KOVRELUTIL_PATH, "--minimized"}, "setpriv");
//
//     QVERIFY(writePasswordDatabase(folder.filePath("passwd"), id, home.path()));
//     const QStringList command = withPasswordDatabase(folder.filePath("passwd"))
//         + QStringList{"setpriv"} + accountOptions(id) + QStringList{KOVRELUTIL_PATH};
//     program.launch(command.mid(1), command.first());

#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

// The first free number from `from` on; 0 when there is none below 65000.
inline uint freeAccountId(uint from)
{
    for (uint id = from; id < 65000; ++id) {
        if (!::getpwuid(id) && !::getgrgid(id))
            return id;
    }
    return 0;
}

// Makes `folder` and everything in it the account's.
inline bool giveTo(const QString &folder, uint id)
{
    bool given = ::chown(QFile::encodeName(folder).constData(), id, id) == 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        given = ::chown(QFile::encodeName(it.next()).constData(), id, id) == 0 && given;
    return given;
}

// Writes to `file` the system's password database with the account `id` added, its home
// `home`; readable by all, as the system's is.
inline bool writePasswordDatabase(const QString &file, uint id, const QString &home)
{
    QFile system(QStringLiteral("/etc/passwd"));
    QFile database(file);
    if (!system.open(QIODevice::ReadOnly) || !database.open(QIODevice::WriteOnly))
        return false;
    QByteArray lines = system.readAll();
    if (!lines.isEmpty() && !lines.endsWith('\n'))
        lines += '\n';
    lines += QStringLiteral("kovrel%1:x:%1:%1::%2:/bin/sh\n").arg(id).arg(home).toLocal8Bit();
    return database.write(lines) == lines.size() && database.flush()
        && database.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                   | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

// The start of a command line that runs the rest with `file` as its password database: in a
// mount namespace of its own, so that no other process of the machine sees it. Needs the
// superuser.
inline QStringList withPasswordDatabase(const QString &file)
{
    return {QStringLiteral("unshare"),
            QStringLiteral("--mount"),
            QStringLiteral("--propagation"),
            QStringLiteral("private"),
            QStringLiteral("--"),
            QStringLiteral("sh"),
            QStringLiteral("-c"),
            QStringLiteral("mount --bind \"$0\" /etc/passwd && exec \"$@\""),
            file};
}

// setpriv's options that run the rest of its command line as the account, with the groups
// option given (none by default). The process must not outlive a test that crashes (a change of
// account clears what the test's process set).
inline QStringList accountOptions(uint id,
                                  const QString &groups = QStringLiteral("--clear-groups"))
{
    return {QStringLiteral("--reuid=%1").arg(id), QStringLiteral("--regid=%1").arg(id), groups,
            QStringLiteral("--pdeathsig=SIGKILL"), QStringLiteral("--")};
}
