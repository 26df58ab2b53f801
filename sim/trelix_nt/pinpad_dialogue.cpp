// The payment dialogue of the stand-in bank library (see pinpad_dialogue.h), over a POSIX
// serial device.
#ifndef _WIN32

#include "pinpad_dialogue.h"

#include "environment.h"
#include "pinpad_exchange.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The payment application's end of the pair, raw at 115200 8N1, with nothing left over from an
// earlier payment.
class Port {
public:
    // O_NONBLOCK makes reads and writes come back with EAGAIN instead of blocking, so that wait()
    // decides how long a step may last. O_NOCTTY keeps the device from becoming the process's
    // controlling terminal.
    explicit Port(const char* path)
        : fd(::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        termios mode{};
        // A device whose settings cannot be read is used as it is: the port still counts as open.
        if (fd >= 0 && ::tcgetattr(fd, &mode) == 0) {
            ::cfmakeraw(&mode);
            mode.c_cflag |= CLOCAL | CREAD;
            ::cfsetispeed(&mode, B115200);
            ::cfsetospeed(&mode, B115200);
            ::tcsetattr(fd, TCSANOW, &mode);
            ::tcflush(fd, TCIOFLUSH);
        }
    }
    ~Port()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    bool isOpen() const { return fd >= 0; }

    // False when the bytes could not all go out before the deadline.
    bool write(const std::string& bytes, Clock::time_point deadline)
    {
        // One write may take only part of the bytes, so `done` moves on by what was accepted.
        // EINTR tries again at once, EAGAIN waits for room until the deadline, and other errors
        // end the attempt early.
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += std::size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            else if (n < 0 && errno == EAGAIN && !wait(POLLOUT, deadline))
                return false;
        }
        return true;
    }

    // Hands what arrives to `reader`; false when nothing came before the deadline.
    bool read(pinpad::FrameReader& reader, Clock::time_point deadline)
    {
        // Returns after the first bytes, which may be only part of a frame: `reader` gathers them
        // and exchange() asks it again. An end of file, or an error other than EAGAIN and EINTR,
        // gives false without waiting for the deadline.
        while (wait(POLLIN, deadline)) {
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                reader.add(buffer, std::size_t(n));
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                return false;
        }
        return false;
    }

private:
    bool wait(short events, Clock::time_point deadline)
    {
        // The time left is worked out anew on each turn, so an interrupted poll() does not extend
        // the deadline. Less than one whole millisecond is cut to 0 and counts as run out.
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd ready{fd, events, 0};
            const int n = ::poll(&ready, 1, int(left.count()));
            // A hang-up or an error without the wanted event gives false, which exchange() reports
            // as PinPadTimeout.
            if (n > 0)
                return (ready.revents & events) != 0;
            if (n < 0 && errno != EINTR)
                return false;
        }
    }

    int fd;
};

// One request and its answer: the answer's body, or the failure.
int exchange(Port& port, pinpad::FrameReader& reader, const std::string& request, std::string& body)
{
    // One deadline covers both sending the request and receiving its whole answer; the next
    // request gets a new one.
    const auto deadline
        = Clock::now() + std::chrono::milliseconds(sim::environmentNumber("TRELIX_SIM_TIMEOUT_MS", 5000, 1, 3600000));
    if (!port.write(pinpad::frame(request), deadline))
        return PinPadTimeout;
    for (std::string answer;;) {
        switch (reader.next(answer)) {
        case pinpad::FrameReader::Complete:
            // The answer's first byte must be the kind that belongs to the request's, and its
            // second must repeat the request's second byte. The body starts after these two.
            if (answer[0] != pinpad::answerKind(request[0]) || answer[1] != request[1])
                return PinPadExchangeError;
            body = answer.substr(2);
            return PinPadApproved;
        case pinpad::FrameReader::Broken:
            return PinPadExchangeError;
        case pinpad::FrameReader::Incomplete:
            if (!port.read(reader, deadline))
                return PinPadTimeout;
        }
    }
}

// All the rounds of one payment; the last answer's body in `last`.
int dialogue(const char* path, const auth_answer& answer, const char* track2, std::string& last)
{
    Port port(path);
    if (!port.isOpen()) {
        std::fprintf(stderr, "trelix_nt: cannot open the pinpad %s: %s\n", path, std::strerror(errno));
        return PinPadUnavailable;
    }
    pinpad::FrameReader reader;
    // With the default 12, the loop sends rounds 1 to 11 and the authorisation goes out as number
    // 12; with 1 the loop does not run and the authorisation is the only request. The limit of 255
    // keeps the number within one byte.
    const int rounds = int(sim::environmentNumber("TRELIX_SIM_ROUNDS", 12, 1, 255));
    for (int sequence = 1; sequence < rounds; ++sequence) {
        const std::string request = pinpad::roundRequest(std::uint8_t(sequence));
        std::string body;
        if (const int failure = exchange(port, reader, request, body))
            return failure;
        if (body != pinpad::roundAnswer(request.substr(2)))
            return PinPadExchangeError;
    }
    const std::string request
        = pinpad::authorizeRequest(std::uint8_t(rounds), answer.Amount, answer.TType, track2 ? track2 : "");
    if (const int failure = exchange(port, reader, request, last))
        return failure;
    // Two bytes of answer code and six of authorisation code must be there, since pinPadPayment()
    // cuts them out by position; the message after them may be empty.
    return last.size() < 8 ? PinPadExchangeError : PinPadApproved;
}

// A text field of `size` bytes: at most size-1 of them, the rest zero.
void setText(char* field, std::size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    text.copy(field, size - 1);
}

const char* failureMessage(int result)
{
    switch (result) {
    case PinPadUnavailable:
        return "Нет пинпада";
    case PinPadTimeout:
        return "Нет ответа";
    default:
        return "Ошибка обмена";
    }
}

std::string receipt(uint32_t amount, const std::string& code, const std::string& authCode, const std::string& message)
{
    char sum[32];
    // The amount counts hundredths: 12305 gives "123.05".
    std::snprintf(sum, sizeof sum, "%u.%02u", unsigned(amount / 100), unsigned(amount % 100));
    const std::string lines = std::string("Сумма: ") + sum + "\nКод ответа: " + code + "\nКод авторизации: " + authCode;
    return pinpad::windows1251(lines + "\n") + message;  // the message came in Windows-1251
}

}  // namespace

bool pinPadPayment(const char* track2, auth_answer* answer, char* authCode, int* result)
{
    const char* path = std::getenv("TRELIX_SIM_PINPAD_PORT");
    // An unset or empty variable means no pinpad; false lets called() go on to the result a test
    // set.
    if (!path || !*path)
        return false;
    std::string last;
    *result = dialogue(path, *answer, track2, last);
    // A failed dialogue still counts as handled, so the caller learns of it through `result`;
    // Check and `authCode` stay as they were.
    if (*result != PinPadApproved) {
        setText(answer->RCode, sizeof answer->RCode, "");
        setText(answer->AMessage, sizeof answer->AMessage, pinpad::windows1251(failureMessage(*result)));
        return true;
    }
    const std::string code = last.substr(0, 2);
    const std::string authorization = last.substr(2, 6);
    const std::string message = last.substr(8);
    setText(answer->RCode, sizeof answer->RCode, code);
    setText(answer->AMessage, sizeof answer->AMessage, message);
    // Six characters and the closing zero byte make the 7 bytes.
    if (authCode)
        setText(authCode, 7, authorization);
    std::free(answer->Check);
    answer->Check = ::strdup(receipt(answer->Amount, code, authorization, message).c_str());
    // A refusal is a complete answer: the record and the receipt are filled as for an approval,
    // and only the result differs.
    if (code != pinpad::ApprovedCode)
        *result = PinPadDeclined;
    return true;
}

#endif
