// The simulated pinpad (sim/pinpad_exchange.h) straight on a serial device, with no relay and no
// register between it and the bank: the payment benchmark's series without KovrelUtil.
//
//     pinpad_on_port DEVICE      answers until it is ended (SIGTERM)
//
// It thinks as the simulated register's pinpad does, from the same variables
// (KOVREL_SIM_PINPAD_THINK=MIN-MAX, KOVREL_SIM_PINPAD_SEED=N: sim/pinpad_think.h), so that for
// one seed the relay's runs and this one see one sequence of think times.

#include <pinpad_exchange.h>
#include <pinpad_think.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = pinpad::Thoughts::Clock;

// Milliseconds until the next answer is due, rounded up; -1 (wait for bytes) when none waits.
int pollTimeout(const pinpad::Thoughts &thoughts)
{
    if (thoughts.empty())
        return -1;
    const auto left = thoughts.nextDue() - Clock::now();
    return left.count() <= 0
        ? 0
        : int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

bool writeAll(int fd, const std::string &bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno != EINTR)
            return false;
        done += written > 0 ? std::size_t(written) : 0;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (fd < 0 || ::tcgetattr(fd, &mode) != 0) {
        std::fprintf(stderr, "pinpad_on_port: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    ::cfmakeraw(&mode);
    ::tcsetattr(fd, TCSANOW, &mode);

    pinpad::AnsweringPinPad pinPad;
    pinpad::ThinkTime think = pinpad::ThinkTime::fromEnvironment();
    pinpad::Thoughts thoughts;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int events = ::poll(&ready, 1, pollTimeout(thoughts));
        if (events < 0 && errno != EINTR)
            return 1;
        if (events > 0) {
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR))
                return n == 0 ? 0 : 1;
            if (n > 0) {
                for (const std::string &answer : pinPad.takeFrames(buffer, std::size_t(n)))
                    thoughts.add(answer, think.thinks() ? think.next() : 0);
            }
        }
        if (!writeAll(fd, thoughts.takeDue()))
            return 1;
    }
}
