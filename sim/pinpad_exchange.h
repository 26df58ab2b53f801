// The payment exchange between the stand-in bank library (sim/trelix_nt) and the simulated
// register's pinpad (sim/vexa): a small framed protocol of our own, one piece of code for both
// ends. Test and demonstration equipment only; plain C++17, so that both the 32-bit bank build
// and the Qt build include it.
//
// Frame:   STX (0x02) | payload length, 2 bytes big-endian | payload | check byte
//          The check byte is the XOR of the two length bytes and every payload byte.
// Payload: kind | sequence | body
//
// A payment is `rounds` requests, each answered before the next one goes out. Requests 1 to
// rounds-1 are kind 'R', the last one is kind 'A'; their sequence numbers run from 1, and
// sequence 1 starts a new payment. An answer has its request's kind in lower case and its
// request's sequence.
//   'R' body: the size of the answer's body (2 bytes big-endian), then filler bytes.
//   'r' body: that many bytes derived from the request's filler (roundAnswer), so the bank
//       side sees whether its request arrived unchanged.
//   'A' body: amount (4 bytes little-endian), operation type (4 bytes little-endian), track 2.
//   'a' body: answer code (2 ASCII bytes), authorisation code (6 ASCII bytes), the message in
//       Windows-1251.
//   'N'      the pinpad rejects the request; body: one reason byte, 'C' a frame that fails its
//            check byte (or bytes outside any frame; one rejection until a frame reads well
//            again), 'S' a sequence out of order, 'K' an unknown kind or a body too short for
//            it. Its sequence is the rejected request's, 0 when it could not be read.
// A changed length byte that asks for more bytes than came holds the reader until they come (and
// then fails the check) or the other side's time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pinpad {

constexpr char Stx = 0x02;
constexpr std::size_t MaxPayload = 1024;
constexpr char Round = 'R';
constexpr char Authorize = 'A';
constexpr char Reject = 'N';

// What the simulated pinpad answers to every authorisation.
constexpr char ApprovedCode[] = "00";
constexpr char AuthorizationCode[] = "247031";
constexpr char ApprovedMessage[] = "Одобрено"; // UTF-8 here; Windows-1251 on the line

inline char answerKind(char requestKind)
{
    return char(requestKind | 0x20);
}

inline std::string frame(const std::string &payload)
{
    std::string bytes{Stx, char(payload.size() >> 8), char(payload.size() & 0xFF)};
    bytes += payload;
    char check = char(bytes[1] ^ bytes[2]);
    for (char c : payload)
        check = char(check ^ c);
    return bytes + check;
}

// Collects bytes as they arrive and hands out the payloads of whole frames.
class FrameReader
{
public:
    enum Status { Incomplete, Complete, Broken };

    void add(const char *data, std::size_t size) { buffer.append(data, size); }
    void clear() { buffer.clear(); }

    // Complete: `payload` holds the next frame's payload. Broken: bytes outside any frame, a
    // length out of range, or a check byte that does not fit were dropped; reading resumes at
    // the next STX. Incomplete: more bytes are needed.
    Status next(std::string &payload)
    {
        const std::size_t start = buffer.find(Stx);
        if (start != 0) {
            const bool dropped = !buffer.empty();
            buffer.erase(0, start);
            return dropped ? Broken : Incomplete;
        }
        if (buffer.size() < 3)
            return Incomplete;
        const std::size_t length
            = std::size_t(std::uint8_t(buffer[1])) << 8 | std::uint8_t(buffer[2]);
        if (length < 2 || length > MaxPayload) {
            buffer.erase(0, 1);
            return Broken;
        }
        if (buffer.size() < length + 4)
            return Incomplete;
        std::string candidate = buffer.substr(3, length);
        if (frame(candidate) != buffer.substr(0, length + 4)) {
            buffer.erase(0, 1);
            return Broken;
        }
        buffer.erase(0, length + 4);
        payload = std::move(candidate);
        return Complete;
    }

private:
    std::string buffer;
};

inline std::string payload(char kind, std::uint8_t sequence, const std::string &body)
{
    return std::string{kind, char(sequence)} + body;
}

// Request and answer sizes change from round to round, from tens to a few hundred bytes, and
// the filler takes every byte value, STX included.
inline std::string roundRequest(std::uint8_t sequence)
{
    const unsigned answerSize = 30 + (sequence * 97u) % 300;
    std::string body{char(answerSize >> 8), char(answerSize & 0xFF)};
    const unsigned fillerSize = 20 + (sequence * 53u) % 230;
    for (unsigned i = 0; i < fillerSize; ++i)
        body += char(sequence * 31u + i * 7u);
    return payload(Round, sequence, body);
}

// The 'r' answer's body for an 'R' request's body (answer size, then filler).
inline std::string roundAnswer(const std::string &requestBody)
{
    const std::size_t size
        = std::size_t(std::uint8_t(requestBody[0])) << 8 | std::uint8_t(requestBody[1]);
    const std::string filler = requestBody.substr(2);
    std::string body;
    for (std::size_t i = 0; i < size; ++i)
        body += char(~filler[i % filler.size()] + i);
    return body;
}

inline std::string littleEndian(std::uint32_t value)
{
    return {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}

inline std::string authorizeRequest(std::uint8_t sequence, std::uint32_t amount,
                                    std::int32_t operation, const std::string &track2)
{
    return payload(Authorize, sequence,
                   littleEndian(amount) + littleEndian(std::uint32_t(operation)) + track2);
}

// UTF-8 to Windows-1251 for the texts of this exchange: ASCII and the Russian alphabet; any
// other character becomes '?'.
inline std::string windows1251(const std::string &utf8)
{
    std::string text;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const std::uint8_t c = std::uint8_t(utf8[i]);
        if (c < 0x80) {
            text += char(c);
        } else if ((c & 0xC0) != 0x80) { // a continuation byte went with its lead byte
            const unsigned point = (c & 0xE0) == 0xC0 && i + 1 < utf8.size()
                ? (c & 0x1Fu) << 6 | (std::uint8_t(utf8[i + 1]) & 0x3Fu)
                : 0;
            if (point >= 0x410 && point <= 0x44F)
                text += char(point - 0x410 + 0xC0);
            else if (point == 0x401 || point == 0x451)
                text += char(point == 0x401 ? 0xA8 : 0xB8);
            else
                text += '?';
        }
    }
    return text;
}

// The simulated pinpad: takes request bytes as they come and returns the answer frames they
// call for.
class AnsweringPinPad
{
public:
    // One answer frame per request (or rejection) these bytes complete, in order.
    std::vector<std::string> takeFrames(const char *data, std::size_t size)
    {
        reader.add(data, size);
        std::vector<std::string> answers;
        std::string request;
        for (FrameReader::Status status;
             (status = reader.next(request)) != FrameReader::Incomplete;) {
            if (status == FrameReader::Complete)
                answers.push_back(frame(answer(request)));
            else if (!rejected)
                answers.push_back(frame(payload(Reject, 0, "C")));
            rejected = status == FrameReader::Broken;
        }
        return answers;
    }

    // The same answers as one run of bytes.
    std::string take(const char *data, std::size_t size)
    {
        std::string answers;
        for (const std::string &answer : takeFrames(data, size))
            answers += answer;
        return answers;
    }

    // Forgets a partial frame and the sequence: the next request must start a payment.
    void clear()
    {
        reader.clear();
        last = 0;
        rejected = false;
    }

private:
    std::string answer(const std::string &request)
    {
        const char kind = request[0];
        const std::uint8_t sequence = std::uint8_t(request[1]);
        const std::string body = request.substr(2);
        if (sequence != 1 && (last == 0 || sequence != std::uint8_t(last + 1)))
            return payload(Reject, sequence, "S");
        if ((kind != Round || body.size() < 3) && (kind != Authorize || body.size() < 8))
            return payload(Reject, sequence, "K");
        last = sequence;
        if (kind == Round)
            return payload(answerKind(kind), sequence, roundAnswer(body));
        return payload(answerKind(kind), sequence,
                       std::string(ApprovedCode) + AuthorizationCode
                           + windows1251(ApprovedMessage));
    }

    FrameReader reader;
    std::uint8_t last = 0;
    bool rejected = false;
};

} // namespace pinpad
