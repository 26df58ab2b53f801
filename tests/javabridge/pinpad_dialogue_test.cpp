// The payment exchange's frames, the simulated pinpad's checks, and the stand-in bank library's
// dialogue with a pinpad played by the test on a real pty.
#include "pinpad_dialogue.h"
#include "pinpad_exchange.h"
#include "trelix_nt.h"
#include "trelix_sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using pinpad::FrameReader;

// Every status and payload the reader gives for these bytes, fed one byte at a time.
std::vector<std::string> readAll(const std::string& bytes)
{
    // After each byte the reader is asked until it says Incomplete, as one byte can settle more
    // than one result: it may expose a broken stretch and, behind it, release a frame that was
    // already buffered. Broken stretches are listed as "broken" beside the payloads, so their
    // order can be checked.
    FrameReader reader;
    std::vector<std::string> seen;
    for (char c : bytes) {
        reader.add(&c, 1);
        std::string payload;
        for (FrameReader::Status status; (status = reader.next(payload)) != FrameReader::Incomplete;)
            seen.push_back(status == FrameReader::Complete ? payload : "broken");
    }
    return seen;
}

TEST(PinPadFrame, FramesComeWholeFromAnyPieces)
{
    const std::string first = pinpad::roundRequest(1);
    const std::string second = pinpad::authorizeRequest(2, 12345, OP_PURCHASE, "4000=2512");
    EXPECT_EQ(readAll(pinpad::frame(first) + pinpad::frame(second)), (std::vector<std::string>{first, second}));

    // The same two frames in one piece: the second must stay buffered while the first is handed
    // out, and come from the next call without further bytes.
    FrameReader reader;
    const std::string both = pinpad::frame(first) + pinpad::frame(second);
    reader.add(both.data(), both.size());
    std::string payload;
    ASSERT_EQ(reader.next(payload), FrameReader::Complete);
    EXPECT_EQ(payload, first);
    ASSERT_EQ(reader.next(payload), FrameReader::Complete);
    EXPECT_EQ(payload, second);
    EXPECT_EQ(reader.next(payload), FrameReader::Incomplete);
}

// A frame with any one byte changed never passes as a frame; the reader finds good ones again
// (after a length that grew, once enough bytes have come).
TEST(PinPadFrame, EveryChangedByteIsDetected)
{
    const std::string payload = pinpad::roundRequest(5);
    const std::string good = pinpad::frame(payload);
    const std::string next = pinpad::roundRequest(6);
    // A changed length byte can make the reader wait for a frame much longer than the real one.
    // Two full payloads' worth of good frames give it enough bytes to complete that false frame,
    // reject it and find its place again.
    std::string following;
    while (following.size() < 2 * pinpad::MaxPayload)
        following += pinpad::frame(next);
    for (std::size_t at = 0; at < good.size(); ++at) {
        // One low bit, one high bit and all eight bits, tried at each position, so the start, the
        // length, the payload and the check byte are all covered.
        for (unsigned char flip : {0x01, 0x40, 0xFF}) {
            std::string changed = good;
            changed[at] = char(changed[at] ^ flip);
            const std::vector<std::string> seen = readAll(changed + following);
            ASSERT_FALSE(seen.empty()) << "byte " << at << " ^ " << int(flip);
            // The damaged frame must be reported first and the last result must be a good one.
            // Sequence 6 in the following frames keeps them apart from the damaged one with
            // sequence 5, which may not turn up anywhere.
            EXPECT_EQ(seen.front(), "broken") << "byte " << at << " ^ " << int(flip);
            EXPECT_EQ(seen.back(), next) << "byte " << at << " ^ " << int(flip);
            for (const std::string& s : seen)
                EXPECT_NE(s, payload) << "byte " << at << " ^ " << int(flip);
        }
    }
}

// Twelve sequences, each checked for a size from 20 to 400 bytes on both ways. Together their
// bytes must take all 256 values, so a line that alters or swallows some particular value, as a
// terminal not in raw mode does, cannot go unnoticed in an exchange.
TEST(PinPadFrame, RoundSizesAndByteValues)
{
    std::string all;
    for (int sequence = 1; sequence <= 12; ++sequence) {
        const std::string request = pinpad::roundRequest(std::uint8_t(sequence));
        // A payload begins with its kind and its sequence number; the answer is computed from the
        // body after those two bytes.
        const std::string answer = pinpad::roundAnswer(request.substr(2));
        EXPECT_GE(request.size(), 20u);
        EXPECT_LE(request.size(), 400u);
        EXPECT_GE(answer.size(), 20u);
        EXPECT_LE(answer.size(), 400u);
        all += request + answer;
    }
    for (int value = 0; value < 256; ++value)
        EXPECT_NE(all.find(char(value)), std::string::npos) << value;
}

TEST(PinPadFrame, Windows1251)
{
    EXPECT_EQ(pinpad::windows1251("Одобрено"), "\xCE\xE4\xEE\xE1\xF0\xE5\xED\xEE");
    EXPECT_EQ(pinpad::windows1251("АЯая Ёё"), "\xC0\xDF\xE0\xFF \xA8\xB8");
    EXPECT_EQ(pinpad::windows1251("Код: 12"), "\xCA\xEE\xE4: 12");
    // A character without a mapping here becomes one question mark per character and not per byte:
    // the number sign takes three bytes in UTF-8 and gives a single '?'.
    EXPECT_EQ(pinpad::windows1251("№1 €"), "?1 ?");
}

// The simulated pinpad's answers, request by request.
TEST(AnsweringPinPad, AnswersWellFormedRequestsAndRejectsTheRest)
{
    struct Row {
        const char* name;
        std::vector<std::string> requests;  // frames, written in turn
        // Rejections count as answers too. Three stray bytes before a good frame give one
        // rejection and then the normal answer, so 2.
        std::size_t answers;  // frames answered
        std::string lastAnswer;  // payload of the last of them
    };
    const std::string round1 = pinpad::roundRequest(1);
    std::string badCheck = pinpad::frame(pinpad::roundRequest(2));
    // The last byte of a frame is its check byte, so the frame keeps its length and payload but no
    // longer passes the check.
    badCheck.back() = char(badCheck.back() ^ 0x10);
    const std::string authorize = pinpad::authorizeRequest(2, 500, OP_PURCHASE, "track");
    const std::string answer1 = pinpad::payload('r', 1, pinpad::roundAnswer(round1.substr(2)));
    // Rejections have kind 'N' and a letter for the cause: C for a frame that fails its check, S
    // for a sequence out of turn, K for an unknown kind or a body that is too short. A damaged
    // frame is rejected with sequence 0 instead of the 2 it carried. The approval's body is the
    // code 00, the authorisation code 247031 and the message, run together.
    const std::vector<Row> rows = {
        {"round", {pinpad::frame(round1)}, 1, answer1},
        {"authorisation",
         {pinpad::frame(round1), pinpad::frame(authorize)},
         2,
         pinpad::payload('a', 2, std::string("00247031") + "\xCE\xE4\xEE\xE1\xF0\xE5\xED\xEE")},
        {"a new payment restarts at 1", {pinpad::frame(round1), pinpad::frame(round1)}, 2, answer1},
        {"check byte", {pinpad::frame(round1), badCheck}, 2, pinpad::payload('N', 0, "C")},
        {"bytes outside a frame", {"xyz" + pinpad::frame(round1)}, 2, answer1},
        {"sequence skipped",
         {pinpad::frame(round1), pinpad::frame(pinpad::roundRequest(3))},
         2,
         pinpad::payload('N', 3, "S")},
        {"first request not 1", {pinpad::frame(pinpad::roundRequest(2))}, 1, pinpad::payload('N', 2, "S")},
        {"unknown kind", {pinpad::frame(pinpad::payload('X', 1, "abcdefgh"))}, 1, pinpad::payload('N', 1, "K")},
        {"authorisation too short",
         {pinpad::frame(pinpad::payload('A', 1, "1234567"))},
         1,
         pinpad::payload('N', 1, "K")},
    };
    for (const Row& row : rows) {
        // A new pinpad for each row, because it remembers the sequence number it expects next.
        pinpad::AnsweringPinPad pinPad;
        std::string answers;
        for (const std::string& request : row.requests)
            for (char c : request)  // in the smallest pieces
                answers += pinPad.take(&c, 1);
        const std::vector<std::string> seen = readAll(answers);
        ASSERT_FALSE(seen.empty()) << row.name;
        EXPECT_EQ(seen.back(), row.lastAnswer) << row.name;
        EXPECT_EQ(seen.size(), row.answers) << row.name;
    }
}

// A pinpad on the master side of a pty; the stand-in opens the slave side as its port. Each
// whole request frame goes to `answer`, whose bytes are written back.
class PtyPinPad {
public:
    using Answer = std::function<std::string(const std::string& frame, int index)>;

    // If any step fails, `path` stays empty and no thread is started; the tests check the path
    // before they pay. The thread is started in the body and not in the initialiser list because
    // `stop`, which it reads, is declared after `thread`.
    explicit PtyPinPad(Answer answer)
        : answer(std::move(answer))
    {
        // O_NOCTTY keeps the pty from becoming the test program's controlling terminal. The slave
        // can be opened only after grantpt and unlockpt.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
            // Raw mode switches off echo, line buffering and the translation of control
            // characters, any of which would alter the binary frames.
            termios mode{};
            ::tcgetattr(master, &mode);
            ::cfmakeraw(&mode);
            ::tcsetattr(master, TCSANOW, &mode);
            path = ::ptsname(master);
            // A slave opened once keeps the pty's settings; the stand-in makes it raw again.
            thread = std::thread([this] { serve(); });
        }
    }
    ~PtyPinPad()
    {
        // The order counts: the thread must have ended before the descriptor is closed, or it
        // could poll or read a number that the system has given to another file.
        stop = true;
        if (thread.joinable())
            thread.join();
        if (master >= 0)
            ::close(master);
    }

    std::string path;
    // A payload is added before its answer is written, so a caller that has received an answer
    // finds the request behind it already listed.
    std::vector<std::string> requests;  // payloads, filled by the pinpad's thread; read after the call

private:
    void serve()
    {
        FrameReader reader;
        while (!stop) {
            pollfd ready{master, POLLIN, 0};
            // The 20 ms limit lets the loop look at `stop` regularly; a wait without limit would
            // block the destructor's join when no more bytes come.
            if (::poll(&ready, 1, 20) <= 0 || !(ready.revents & POLLIN))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            // A failed read is not the end of the service: on Linux the master reports an error
            // while nobody holds the slave open, and the same pinpad may get another payment
            // later.
            if (n <= 0)
                continue;
            reader.add(buffer, std::size_t(n));
            std::string payload;
            while (reader.next(payload) == FrameReader::Complete) {
                requests.push_back(payload);
                // The payload has just been added, so the index counts from 1, as the round
                // numbers in the Change helpers do.
                const std::string out = answer(pinpad::frame(payload), int(requests.size()));
                // An empty answer means silence and nothing is written. After an incomplete write
                // the thread ends, and the payment then sees a pinpad that no longer answers.
                if (!out.empty() && ::write(master, out.data(), out.size()) != ssize_t(out.size()))
                    return;
            }
        }
    }

    Answer answer;
    int master = -1;
    std::thread thread;
    std::atomic<bool> stop{false};
};

class PinPadDialogue : public ::testing::Test {
protected:
    // The settings travel through the environment, which the whole process shares, so each test
    // begins by putting them in place. The short timeout keeps the tests with a silent pinpad
    // quick.
    void SetUp() override
    {
        trelixSimReset();
        ::setenv("TRELIX_SIM_TIMEOUT_MS", "500", 1);
        ::unsetenv("TRELIX_SIM_ROUNDS");
    }
    void TearDown() override
    {
        ::unsetenv("TRELIX_SIM_PINPAD_PORT");
        ::unsetenv("TRELIX_SIM_TIMEOUT_MS");
        ::unsetenv("TRELIX_SIM_ROUNDS");
        // Check is allocated during an approved payment and is null after a failed one, which free
        // accepts.
        std::free(record.Check);
    }

    // The port is taken from the environment at each payment, so one test can pay through several
    // pinpads in turn. The track is a local array because the bank function takes a writable char
    // pointer.
    int pay(const PtyPinPad& pinPad)
    {
        ::setenv("TRELIX_SIM_PINPAD_PORT", pinPad.path.c_str(), 1);
        record.TType = OP_PURCHASE;
        record.Amount = 12345;
        char track2[] = "4000000000000002=2512";
        return _card_authorize(track2, &record);
    }

    auth_answer record{};
};

// A change to the frames going one way, made in one round (counted from 1).
using Change = std::function<void(std::string& frame, int round)>;

// The byte `at` (from the end when negative) changed.
Change flip(int round, int at)
{
    // A negative position is added to the frame's size: -1 in a frame of 30 bytes is byte 29, the
    // check byte. The check byte is not recomputed, so the receiver sees a damaged frame.
    return [=](std::string& frame, int index) {
        if (index == round)
            frame[at < 0 ? frame.size() + at : at] ^= 0x20;
    };
}

// The payload's byte `at` changed, with a check byte that fits again.
Change reframe(int round, std::size_t at)
{
    return [=](std::string& frame, int index) {
        if (index != round)
            return;
        // A frame has three bytes before the payload and one check byte after it, hence the start
        // at 3 and the length less 4. In the payload byte 0 is the kind, byte 1 the sequence, and
        // the body follows: position 0 turns 'r' into 'R', position 1 turns sequence 3 into 35.
        // The frame is valid again, so only a look at the contents can reveal the change.
        std::string payload = frame.substr(3, frame.size() - 4);
        payload[at] ^= 0x20;
        frame = pinpad::frame(payload);
    };
}

Change replace(int round, const std::string& bytes)
{
    return [=](std::string& frame, int index) {
        if (index == round)
            frame = bytes;
    };
}

Change silentFrom(int round)
{
    return [=](std::string& frame, int index) {
        // An empty frame is not written at all, so silentFrom(6) lets rounds 1 to 5 through and
        // leaves the sixth request without an answer.
        if (index >= round)
            frame.clear();
    };
}

// The simulated pinpad, with an optional change to what it reads or writes.
PtyPinPad::Answer answering(Change beforeAnswer = {}, Change afterAnswer = {})
{
    // Shared because std::function copies its callable: all copies have to work on the same
    // pinpad, whose expected sequence number moves on with each request.
    auto pinPad = std::make_shared<pinpad::AnsweringPinPad>();
    return [=](const std::string& frame, int index) {
        std::string request = frame;
        // An empty Change tests as false and leaves the bytes as they are. A change before the
        // answer damages what the pinpad reads, one after it what the bank library reads.
        if (beforeAnswer)
            beforeAnswer(request, index);
        std::string answer = pinPad->take(request.data(), request.size());
        if (afterAnswer)
            afterAnswer(answer, index);
        return answer;
    };
}

TEST_F(PinPadDialogue, ApprovedPaymentFillsTheRecord)
{
    PtyPinPad pinPad(answering());
    ASSERT_FALSE(pinPad.path.empty());
    EXPECT_EQ(pay(pinPad), PinPadApproved);

    EXPECT_STREQ(record.RCode, "00");
    EXPECT_STREQ(record.AMessage, "\xCE\xE4\xEE\xE1\xF0\xE5\xED\xEE");
    ASSERT_NE(record.Check, nullptr);
    EXPECT_STREQ(record.Check,
                 pinpad::windows1251("Сумма: 123.45\nКод ответа: 00\nКод авторизации: 247031\nОдобрено").c_str());
    // The amount is in hundredths: 12345 is printed as 123.45 on the receipt, and the record's own
    // value must stay as it was.
    EXPECT_EQ(record.Amount, 12345u);

    // By default a payment is 11 rounds followed by the authorisation as request 12, with the
    // sequence running through both. Failure rows that aim at the authorisation use round 12 for
    // that reason.
    ASSERT_EQ(pinPad.requests.size(), 12u);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(pinPad.requests[i], pinpad::roundRequest(std::uint8_t(i + 1)));
    EXPECT_EQ(pinPad.requests[11], pinpad::authorizeRequest(12, 12345, OP_PURCHASE, "4000000000000002=2512"));
    // The dialogue's many frames still count as one bank call.
    ASSERT_EQ(trelixSimCallCount(), 1);
    EXPECT_STREQ(trelixSimCallFunction(0), "_card_authorize");
}

// Three payments on one pinpad with three requests each make the 9 counted below, so the sequence
// has to restart at 1 for each payment. The record types hold the authorisation code in a field of
// their own, and the retrieval number stays empty.
TEST_F(PinPadDialogue, RoundsAndRecordsWithAnAuthorisationCode)
{
    ::setenv("TRELIX_SIM_ROUNDS", "3", 1);
    PtyPinPad pinPad(answering());
    ::setenv("TRELIX_SIM_PINPAD_PORT", pinPad.path.c_str(), 1);
    char track2[] = "track";
    auth_answer2 second{};
    EXPECT_EQ(_card_authorize2(track2, &second), PinPadApproved);
    EXPECT_STREQ(second.AuthCode, "247031");
    EXPECT_STREQ(second.auth_answ.RCode, "00");
    auth_answer5 fifth{};
    EXPECT_EQ(_card_authorize5(track2, &fifth), PinPadApproved);
    EXPECT_STREQ(fifth.AuthCode, "247031");
    EXPECT_STREQ(fifth.RRN, "");
    auth_answer14 fourteenth{};
    EXPECT_EQ(_card_authorize15(track2, &fourteenth, nullptr, 0, 0), PinPadApproved);
    EXPECT_STREQ(fourteenth.AuthCode, "247031");
    EXPECT_EQ(pinPad.requests.size(), 9u);
    // These records are local, so the fixture's TearDown does not reach their receipts.
    std::free(second.auth_answ.Check);
    std::free(fifth.auth_answ.Check);
    std::free(fourteenth.ans.Check);
}

// Whatever goes wrong on the line, the payment ends with a failure of its own, in time.
TEST_F(PinPadDialogue, FailuresOnTheLine)
{
    struct Row {
        const char* name;
        PtyPinPad::Answer pinPad;
        int result;
    };
    // Some rows pass the check byte on purpose. The echo is a valid frame but carries a request's
    // kind. In the last row the pinpad accepts the altered request and answers it correctly, so
    // only a comparison of that answer with the request really sent shows the fault. A silent line
    // must end as a timeout, the others as an exchange error.
    const std::vector<Row> rows = {
        {"silent pinpad", answering({}, silentFrom(1)), PinPadTimeout},
        {"pinpad silent after round 5", answering({}, silentFrom(6)), PinPadTimeout},
        {"echo", [](const std::string& frame, int) { return frame; }, PinPadExchangeError},
        {"answer byte changed", answering({}, flip(4, 10)), PinPadExchangeError},
        {"answer check byte changed", answering({}, flip(7, -1)), PinPadExchangeError},
        {"answer of another kind", answering({}, reframe(2, 0)), PinPadExchangeError},
        {"answer of another sequence", answering({}, reframe(3, 1)), PinPadExchangeError},
        {"answer body changed, check byte fitting", answering({}, reframe(4, 10)), PinPadExchangeError},
        {"authorisation answer too short", answering({}, replace(12, pinpad::frame(pinpad::payload('a', 12, "00")))),
         PinPadExchangeError},
        {"request byte changed: the pinpad rejects it", answering(flip(6, 20)), PinPadExchangeError},
        {"request changed, check byte fitting", answering(reframe(2, 10)), PinPadExchangeError},
    };
    for (const Row& row : rows) {
        PtyPinPad pinPad(row.pinPad);
        ASSERT_FALSE(pinPad.path.empty());
        // All rows pay into the same record, so a code or receipt left behind by one failure would
        // also be seen in the next row.
        EXPECT_EQ(pay(pinPad), row.result) << row.name;
        EXPECT_STREQ(record.RCode, "") << row.name;
        EXPECT_EQ(std::string(record.AMessage),
                  pinpad::windows1251(row.result == PinPadTimeout ? "Нет ответа" : "Ошибка обмена"))
            << row.name;
        EXPECT_EQ(record.Check, nullptr) << row.name;
    }
}

TEST_F(PinPadDialogue, PortThatDoesNotOpen)
{
    ::setenv("TRELIX_SIM_PINPAD_PORT", "/nonexistent/COM8", 1);
    char track2[] = "track";
    EXPECT_EQ(_card_authorize(track2, &record), PinPadUnavailable);
    EXPECT_EQ(std::string(record.AMessage), pinpad::windows1251("Нет пинпада"));
}

// Without a pinpad the stand-in returns what a test set and leaves the record to the fills.
TEST_F(PinPadDialogue, NoPinPadNoDialogue)
{
    // SetUp and TearDown leave no port set, so this call takes the path without a dialogue and
    // returns the prepared 77.
    trelixSimSetResult("_card_authorize", 77);
    char track2[] = "track";
    EXPECT_EQ(_card_authorize(track2, &record), 77);
    EXPECT_STREQ(record.RCode, "");
    EXPECT_STREQ(record.AMessage, "");
    // Other functions with a text and a record-like argument never talk to a pinpad.
    ::setenv("TRELIX_SIM_PINPAD_PORT", "/nonexistent/COM8", 1);
    // The port is now set to a path that cannot be opened; an attempt at a dialogue would end in a
    // failure code instead of the prepared 5.
    trelixSimSetResult("_close_day_info", 5);
    EXPECT_EQ(_close_day_info(&record, track2), 5);
}

}  // namespace
