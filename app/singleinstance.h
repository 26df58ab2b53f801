#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

// One running copy of the program per settings store and user. The first copy holds a lock
// file and answers on a local socket; a later copy asks it to show its window and ends. Both
// live in the user's private folder (privateFolder()), found the same way from every shell of
// the user at every moment, so another user's files can neither keep a copy from starting nor
// answer in its place; their names derive from the store's location, so copies with stores of
// their own (a demonstration, a test) never meet. A lock left by a copy that died is taken over,
// whatever process now has the number it names.
//
//     SingleInstance instance(QSettings().fileName());
//     if (!instance.claim())
//         return instance.activateFirst() ? 0 : 1;
//     ...
//     connect(&instance, &SingleInstance::activationRequested, ...);
//     if (!instance.listen())
//         ... instance.errorText() ...
//
// A request is one line holding one word: "show", "status" or "quit"; its answer is one line
// ("shown", the status as a JSON object, "quitting"). An unknown word is answered "unknown", so
// that a later copy with more words can tell an older first copy. A line over 4 KB, or one not
// ended within 5 s, ends the connection unanswered.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &settingsFile, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock; false when another live copy holds it. Without a private folder there is
    // no lock to take, and nothing keeps this copy from running.
    bool claim();

    // The first copy: answers requests from later copies from the event loop on. False, with
    // errorText(), when it cannot.
    bool listen();
    QString errorText() const { return error; }

    // A later copy: sends a request to the first one and returns its answer, trying for a while
    // so that a first copy still starting up is reached; empty when none answers.
    QByteArray ask(const QByteArray &request, int timeoutMs = 10000) const;
    // Asks the first copy to show its window.
    bool activateFirst(int timeoutMs = 10000) const;
    // Asks the first copy how it is (what setStatusReport() gives there); empty when it does
    // not answer.
    QByteArray askStatus(int timeoutMs) const;
    // Asks the first copy to stop its relay and end; true when it took the request.
    bool askQuit(int timeoutMs) const;
    // Whether a live copy holds the lock. Only reads it: a copy starting at that moment finds
    // it free.
    bool firstIsRunning() const;
    // Waits until no live copy holds the lock; false when one still does at the time-out.
    bool waitForFirstToEnd(int timeoutMs) const;

    // The first copy's answer to a status request: one line, a JSON object.
    void setStatusReport(std::function<QByteArray()> report) { statusReport = std::move(report); }

    // Brings a window of this process to the front, out of a minimized state.
    static void bringToFront(QWidget *window);

    // The folder of the lock and the socket, the same from every shell of the user whatever
    // its environment, with a login session or without. Empty, with `reason` set, when there is
    // no such folder. Platform code: singleinstance_unix.cpp, singleinstance_win.cpp.
    static QString privateFolder(QString *reason);
#ifndef Q_OS_WIN
    // The same, found from the user's number and `home`, the user's home in the password
    // database: <home>/.local/state/kovrelutil, made and kept for the user alone. Only when the
    // home cannot hold it (none, not the user's, not writable, or too long a path for the
    // socket's name), under the given bases, /run/user and /tmp: the user's runtime folder
    // <runtimeBase>/<uid> when it is a folder of the user's alone, else
    // <temporaryBase>/kovrelutil-<uid>, made and kept for the user alone.
    static QString privateFolder(const QString &home, const QString &runtimeBase,
                                 const QString &temporaryBase, QString *reason);
#endif

    // The lock file's path and the local server's name; empty without a private folder.
    QString lockFilePath() const { return lock.fileName(); }
    QString serverName() const { return server; }

signals:
    void activationRequested();
    // A later copy asks this one to stop its relay and end. Emitted from the event loop, after
    // the answer has gone.
    void quitRequested();

private slots:
    void answer();

private:
    // Every request a later copy may send is answered here.
    QByteArray handle(const QByteArray &request);
    // The socket's path in `folder` for the store `settingsFile`, as long for every store; empty
    // without a folder.
    static QString socketPath(const QString &folder, const QString &settingsFile);
    // Whether process `pid` lives and runs the program file named `program` (its name without
    // the folder, and on Windows without ".exe"), as the lock file gives them. Platform code.
    static bool programRuns(qint64 pid, const QString &program);
    // Whether a live process holds the lock file at `path`, where the system can tell from the
    // file itself: on Windows its owner keeps it open, refusing writers, for its whole life,
    // and the system closes it however the owner ends. Empty where it cannot tell (Unix, or the
    // file cannot be looked at): the process the file names decides. Only looks: takes nothing.
    // Platform code.
    static std::optional<bool> lockHeld(const QString &path);

    std::function<QByteArray()> statusReport;
    QString error;
    QString folder;
    QString server;
    QLockFile lock;
    QLocalServer local;
};
