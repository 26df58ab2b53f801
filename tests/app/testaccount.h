#pragma once

// Accounts of a test's own, for tests that run as root: a number that is neither a user's nor a
// group's, so that the account owns nothing but what the test gives it; processes take it on
// through setpriv.
//
//     const uint id = freeAccountId(62000);
//     QVERIFY(giveTo(home.path(), id));
//     program.launch(accountOptions(id) + QStringList{KOVRELUTIL_PATH, "--minimized"}, "setpriv");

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

// setpriv's options that run the rest of its command line as the account, with the groups
// option given (none by default). The process must not outlive a test that crashes (a change of
// account clears what the test's process set).
inline QStringList accountOptions(uint id,
                                  const QString &groups = QStringLiteral("--clear-groups"))
{
    return {QStringLiteral("--reuid=%1").arg(id), QStringLiteral("--regid=%1").arg(id), groups,
            QStringLiteral("--pdeathsig=SIGKILL"), QStringLiteral("--")};
}
