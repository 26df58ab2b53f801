#pragma once

#include <QObject>

#include <memory>

// The system's requests to end the program, as a signal: on Linux SIGTERM (the session's end,
// the system going down, kill), SIGINT and SIGHUP, each unless the program was started with it
// ignored (nohup); on Windows the end of the session. Made once the window is up; while it
// lives, these no longer end the process at once.
//
//     ShutdownRequests shutdown;
//     connect(&shutdown, &ShutdownRequests::requested, ...);  // stop, write out, quit
//
// Each request says what asked for it ("сигнал SIGTERM", "конец сеанса Windows"), for the
// system log's line of the program's end.
//
// On Linux the request comes from the event loop, once for each signal. On Windows it comes
// while the system waits for the session's end to be answered, and the process may be ended
// as soon as the receivers return: they must finish their work before.
class ShutdownRequests : public QObject
{
    Q_OBJECT

public:
    explicit ShutdownRequests(QObject *parent = nullptr);
    ~ShutdownRequests() override;

signals:
    void requested(const QString &reason);

private:
    // Platform code: shutdownrequests_unix.cpp, shutdownrequests_win.cpp.
    struct Watch;
    std::unique_ptr<Watch> watch;
};
