#include "shutdownrequests.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace {

struct WatchedSignal
{
    int number;
    const char *name;
};
const WatchedSignal watchedSignals[]
    = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

// The pipe's end the handler writes to. A signal handler may do little: it writes the
// signal's number as one byte, and the event loop does the rest (the self-pipe trick).
int requestWriteEnd = -1;

extern "C" void onSignal(int number)
{
    const int savedErrno = errno;
    const char byte = char(number);
    const ssize_t written = ::write(requestWriteEnd, &byte, 1);
    static_cast<void>(written);
    errno = savedErrno;
}

} // namespace

struct ShutdownRequests::Watch
{
    int pipe[2] = {-1, -1};
    QSocketNotifier *notifier = nullptr;
    struct sigaction previous[std::size(watchedSignals)];
};

ShutdownRequests::ShutdownRequests(QObject *parent)
    : QObject(parent)
    , watch(new Watch)
{
    if (::pipe2(watch->pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    requestWriteEnd = watch->pipe[1];
    watch->notifier = new QSocketNotifier(watch->pipe[0], QSocketNotifier::Read, this);
    connect(watch->notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        ssize_t count;
        while ((count = ::read(watch->pipe[0], bytes, sizeof bytes)) > 0) {
            for (ssize_t i = 0; i < count; ++i) {
                for (const WatchedSignal &watched : watchedSignals) {
                    if (watched.number == bytes[i])
                        emit requested(tr("сигнал %1").arg(QLatin1String(watched.name)));
                }
            }
        }
    });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts go on, so the rest of the program never sees it.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(watchedSignals); ++i) {
        // One ignored at start was meant to be (nohup, a script's background job): it stays so.
        ::sigaction(watchedSignals[i].number, nullptr, &watch->previous[i]);
        if (watch->previous[i].sa_handler != SIG_IGN)
            ::sigaction(watchedSignals[i].number, &action, nullptr);
    }
}

ShutdownRequests::~ShutdownRequests()
{
    if (watch->notifier) {
        for (size_t i = 0; i < std::size(watchedSignals); ++i)
            ::sigaction(watchedSignals[i].number, &watch->previous[i], nullptr);
        requestWriteEnd = -1;
        ::close(watch->pipe[0]);
        ::close(watch->pipe[1]);
    }
}
