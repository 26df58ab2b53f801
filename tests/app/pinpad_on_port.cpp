// The simulated pinpad (sim/pinpad_exchange.h) straight on a serial device, with no relay and no
// register between it and the bank: the payment benchmark's series without KovrelUtil.
//
//     pinpad_on_port DEVICE      answers until it is ended (SIGTERM)

#include <pinpad_exchange.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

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
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 1;
        const std::string answers = pinPad.take(buffer, std::size_t(n));
        for (std::size_t done = 0; done < answers.size();) {
            const ssize_t written = ::write(fd, answers.data() + done, answers.size() - done);
            if (written < 0 && errno != EINTR)
                return 1;
            done += written > 0 ? std::size_t(written) : 0;
        }
    }
    return 0;
}
