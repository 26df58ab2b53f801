// Another program on a serial port, for tests of what the relay says when its port is taken:
// holds DEVICE until its standard input ends.
//
//     port_holder qt DEVICE          as a Qt program holds it: Qt's lock file (LCK..) and the
//                                    terminal's exclusive mode, given back at the end
//     port_holder exclusive DEVICE   as a plain program may: the terminal's exclusive mode alone
//
// Prints "held" once it holds the port; exits 1 with the reason when it cannot.

#include <QSerialPort>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const bool qt = argc == 3 && std::strcmp(argv[1], "qt") == 0;
    if (argc != 3 || (!qt && std::strcmp(argv[1], "exclusive") != 0)) {
        std::fprintf(stderr, "usage: %s qt|exclusive DEVICE\n", argv[0]);
        return 2;
    }
    std::unique_ptr<QSerialPort> port;
    if (qt) {
        port = std::make_unique<QSerialPort>(QString::fromLocal8Bit(argv[2]));
        if (!port->open(QIODevice::ReadWrite)) {
            std::fprintf(stderr, "port_holder: %s: %s\n", argv[2],
                         qPrintable(port->errorString()));
            return 1;
        }
    } else {
        const int fd = ::open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) {
            std::fprintf(stderr, "port_holder: %s: %s\n", argv[2], std::strerror(errno));
            return 1;
        }
    }
    std::puts("held");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}
