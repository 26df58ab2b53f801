#pragma once

// While it lives, files of this process cannot grow past `bytes`, as on a disk that fills up: a
// write that crosses the limit is cut short there and the next one fails ("File too large";
// SIGXFSZ is ignored meanwhile). It holds for the superuser too. Pipes and terminals are not
// files: the test's own output goes on.
//
//     {
//         FileSizeLimit full(0);
//         if (!full.isSet())
//             QSKIP("...");
//         ... // what the program writes now fails
//     }

#include <QtGlobal>

#include <csignal>
#include <sys/resource.h>

class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = rlim_t(bytes);
        set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isSet() const { return set; }

private:
    rlimit saved{};
    void (*previousHandler)(int) = SIG_DFL;
    bool set = false;
};
