// The remote control of the simulated driver: command files read with plain system calls, since
// the watcher may still look once while the process ends, after Qt's own statics are gone.

#include "remotecontrol.h"

#include "simfile.h"
#include "vexa_control.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>


namespace {

constexpr auto WatchInterval = std::chrono::milliseconds(2);

// The whole file at `path`; false when it cannot be read (not there yet, usually).
bool readWhole(const QByteArray &path, QByteArray &content)
{
    const int fd = simOpen(path, SimOpen::Read);
    if (fd < 0)
        return false;
    content.clear();
    char buffer[4096];
    long n;
    while ((n = simRead(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        content.append(buffer, n > 0 ? n : 0);
    simClose(fd);
    return n == 0;
}

bool writeAll(int fd, const QByteArray &content)
{
    for (qsizetype done = 0; done < content.size();) {
        const long n = simWrite(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno != EINTR)
            return false;
        done += n > 0 ? n : 0;
    }
    return true;
}

// Writes a file that the test program reads, whole or not at all: to a name of its own first,
// then renamed into place.
void writeWhole(const QByteArray &path, const QByteArray &content)
{
    const QByteArray temporary = path + ".writing";
    const int fd = simOpen(temporary, SimOpen::Replace);
    const bool written = fd >= 0 && writeAll(fd, content);
    if (fd >= 0)
        simClose(fd);
    if (!written || !simReplace(temporary, path))
        std::fprintf(stderr, "vexa: cannot write %s: %s\n", path.constData(), std::strerror(errno));
}

void appendWhole(const QByteArray &path, const QByteArray &content)
{
    const int fd = simOpen(path, SimOpen::Append);
    if (fd < 0)
        return;
    simAppend(fd, content.constData(), size_t(content.size()));
    simClose(fd);
}

// A command's words: a quoted text with its escapes undone, or a bare word as it stands.
struct Word
{
    QByteArray bytes;
    bool quoted = false;
};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Splits a command line into words; on a malformed one, says why.
bool splitWords(const QByteArray &line, QList<Word> &words, QByteArray &problem)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (qsizetype i = 0; i < line.size();) {
        if (blank(line[i])) {
            ++i;
            continue;
        }
        Word word;
        if (line[i] != '"') {
            for (; i < line.size() && !blank(line[i]); ++i) {
                if (line[i] == '"') {
                    problem = "a quote inside the word " + word.bytes;
                    return false;
                }
                word.bytes += line[i];
            }
            words.append(word);
            continue;
        }
        word.quoted = true;
        for (++i;; ++i) {
            if (i >= line.size()) {
                problem = "a text without its closing quote";
                return false;
            }
            const char c = line[i];
            if (c == '"')
                break;
            if (c != '\\') {
                word.bytes += c;
                continue;
            }
            const char escaped = i + 1 < line.size() ? line[++i] : '\0';
            switch (escaped) {
            case '\\':
            case '"':
                word.bytes += escaped;
                break;
            case 'n':
                word.bytes += '\n';
                break;
            case 'r':
                word.bytes += '\r';
                break;
            case 't':
                word.bytes += '\t';
                break;
            case 'x':
                if (i + 2 < line.size() && hexDigit(line[i + 1]) >= 0
                    && hexDigit(line[i + 2]) >= 0) {
                    word.bytes += char(hexDigit(line[i + 1]) * 16 + hexDigit(line[i + 2]));
                    i += 2;
                    break;
                }
                problem = "\\x without two hexadecimal digits";
                return false;
            default:
                problem = "an unknown escape \\" + QByteArray(1, escaped);
                return false;
            }
        }
        ++i;
        if (i < line.size() && !blank(line[i])) {
            problem = "no blank after a text";
            return false;
        }
        words.append(word);
    }
    return true;
}

// A command's arguments, checked against its signature before the command sees them.
class Arguments
{
public:
    explicit Arguments(const QList<Word> &words)
        : words(words)
    {
    }
    const char *text(int i) const { return words[i + 1].bytes.constData(); }
    const QByteArray &bytes(int i) const { return words[i + 1].bytes; }
    int number(int i) const { return int(words[i + 1].bytes.toLongLong()); }
    unsigned unsignedNumber(int i) const { return unsigned(words[i + 1].bytes.toLongLong()); }

private:
    const QList<Word> &words;
};

// A control function by name: `signature` has a letter an argument (t a text, i an int,
// u an unsigned int); a setter has `set`, a question has `ask`, which gives its answer.
struct Command
{
    const char *name;
    const char *signature;
    void (*set)(const Arguments &);
    QByteArray (*ask)(const Arguments &);
};

QByteArray decimal(int value)
{
    return QByteArray::number(value);
}

const Command commands[] = {
    {"reset", "", [](const Arguments &) { vexa_reset(); }, nullptr},
    {"set_reachable", "i", [](const Arguments &a) { vexa_set_reachable(a.number(0)); }, nullptr},
    {"link_timeout", "i", [](const Arguments &a) { vexa_link_timeout(a.number(0)); }, nullptr},
    {"set_setting", "tt", [](const Arguments &a) { vexa_set_setting(a.text(0), a.text(1)); },
     nullptr},
    {"set_mapping", "tt", [](const Arguments &a) { vexa_set_mapping(a.text(0), a.text(1)); },
     nullptr},
    {"fail", "tiitit",
     [](const Arguments &a) {
         vexa_fail(a.text(0), a.number(1), a.number(2), a.text(3), a.number(4), a.text(5));
     },
     nullptr},
    {"set_result", "ti", [](const Arguments &a) { vexa_set_result(a.text(0), a.number(1)); },
     nullptr},
    {"throw", "ti", [](const Arguments &a) { vexa_throw(a.text(0), a.number(1)); }, nullptr},
    {"clear", "t", [](const Arguments &a) { vexa_clear(a.text(0)); }, nullptr},
    {"crash", "ti", [](const Arguments &a) { vexa_crash(a.text(0), a.number(1)); }, nullptr},
    {"hang", "ti", [](const Arguments &a) { vexa_hang(a.text(0), a.number(1)); }, nullptr},
    {"create_null", "i", [](const Arguments &a) { vexa_create_null(a.number(0)); }, nullptr},
    {"clear_call_log", "", [](const Arguments &) { vexa_clear_call_log(); }, nullptr},
    {"pinpad_echo", "i", [](const Arguments &a) { vexa_pinpad_echo(a.number(0)); }, nullptr},
    {"pinpad_answer_frames", "i",
     [](const Arguments &a) { vexa_pinpad_answer_frames(a.number(0)); }, nullptr},
    {"pinpad_answer", "t",
     [](const Arguments &a) { vexa_pinpad_answer(a.text(0), int(a.bytes(0).size())); }, nullptr},
    {"pinpad_think", "iiu",
     [](const Arguments &a) { vexa_pinpad_think(a.number(0), a.number(1), a.unsignedNumber(2)); },
     nullptr},
    {"channel_delay", "i", [](const Arguments &a) { vexa_channel_delay(a.number(0)); }, nullptr},
    {"setting", "t", nullptr,
     [](const Arguments &a) { return QByteArray(vexa_setting(a.text(0))); }},
    {"interface_alive", "", nullptr,
     [](const Arguments &) { return decimal(vexa_interface_alive()); }},
    {"call_log", "", nullptr, [](const Arguments &) { return QByteArray(vexa_call_log()); }},
    {"pinpad_last_think", "", nullptr,
     [](const Arguments &) { return decimal(vexa_pinpad_last_think()); }},
    {"pinpad_written", "", nullptr,
     [](const Arguments &) {
         QByteArray bytes(vexa_pinpad_written(nullptr, 0), '\0');
         bytes.resize(vexa_pinpad_written(bytes.data(), int(bytes.size())));
         return bytes;
     }},
    {"channel_overlaps", "", nullptr,
     [](const Arguments &) { return decimal(vexa_channel_overlaps()); }},
};

// Why a word does not suit its letter of a signature; empty when it does. Numbers are bare
// decimal words, with a minus sign where they may be negative.
QByteArray argumentProblem(const Word &word, char kind)
{
    if (kind == 't')
        return QByteArray();
    const QByteArray digits
        = kind == 'i' && word.bytes.startsWith('-') ? word.bytes.mid(1) : word.bytes;
    const bool decimalWord = !word.quoted && !digits.isEmpty() && digits.size() <= 10
        && std::all_of(digits.cbegin(), digits.cend(), [](char c) { return c >= '0' && c <= '9'; });
    const long long value = decimalWord ? word.bytes.toLongLong() : 0;
    const bool inRange
        = kind == 'u' ? value >= 0 && value <= UINT_MAX : value >= INT_MIN && value <= INT_MAX;
    if (!decimalWord || !inRange)
        return "not " + QByteArray(kind == 'u' ? "an unsigned int: " : "an int: ") + word.bytes;
    return QByteArray();
}

// The command a line names, its words split; null, and why, when the line is not one.
const Command *readCommand(const QByteArray &line, QList<Word> &words, QByteArray &problem)
{
    if (line.contains('\n')) {
        problem = "more than one line";
        return nullptr;
    }
    if (!splitWords(line, words, problem))
        return nullptr;
    if (words.isEmpty() || words.first().quoted) {
        problem = "no command name";
        return nullptr;
    }
    const auto named = [&](const Command &c) { return words.first().bytes == c.name; };
    const Command *command = std::find_if(std::cbegin(commands), std::cend(commands), named);
    if (command == std::cend(commands)) {
        problem = "unknown command " + words.first().bytes;
        return nullptr;
    }
    const qsizetype count = qsizetype(std::strlen(command->signature));
    if (words.size() - 1 != count) {
        problem = QByteArray(command->name) + " wants " + QByteArray::number(count)
            + " argument(s), not " + QByteArray::number(words.size() - 1);
        return nullptr;
    }
    for (qsizetype i = 0; i < count; ++i) {
        problem = argumentProblem(words[i + 1], command->signature[i]);
        if (!problem.isEmpty())
            return nullptr;
    }
    return command;
}

} // namespace

RemoteControl::~RemoteControl()
{
    stopping = true;
    if (watcher.joinable())
        watcher.join();
    leave();
}

void RemoteControl::configure(const QByteArray &folder)
{
    const QMutexLocker locker(&configuring);
    wanted = folder;
    if (folder.isEmpty())
        return;
    named = true;
    if (!watcher.joinable())
        watcher = std::thread([this] { watch(); });
}

void RemoteControl::take()
{
    if (!named)
        return;
    const QMutexLocker locker(&applying);
    if (!follow())
        return;
    for (QByteArray line; readWhole(path("command-", applied + 1), line);) {
        ++applied;
        perform(applied, line);
        // Answer first, then the count, then the command's file: a test that finds the count
        // finds the answer, and a driver loaded after this one starts after this command.
        writeWhole(path("applied"), QByteArray::number(applied));
        simRemove(path("command-", applied));
    }
}

// Takes up the folder configure() chose, once no other process's driver follows it (a test
// process that loads the driver too and was given the variable, say, or a process that has not
// ended yet): its commands go on after the newest one any driver applied from it before.
// Whether this driver follows the folder now.
bool RemoteControl::follow()
{
    {
        const QMutexLocker locker(&configuring);
        if (wanted != folder) {
            leave();
            folder = wanted;
        }
    }
    if (following || folder.isEmpty())
        return following;
    if (lockFd < 0)
        lockFd = simOpen(path("lock"), SimOpen::Lock);
    following = lockFd >= 0 && simLockAlone(lockFd);
    if (!following) {
        if (!toldWhy)
            std::fprintf(stderr, "vexa: remote control %s: %s\n", folder.constData(),
                         lockFd < 0 ? std::strerror(errno)
                                    : "followed by another process; waiting for it to end");
        toldWhy = true;
        return false;
    }
    QByteArray count;
    applied = readWhole(path("applied"), count) ? count.trimmed().toULongLong() : 0;
    return true;
}

// Lets the folder go, to another process's driver.
void RemoteControl::leave()
{
    if (lockFd >= 0)
        simClose(lockFd);
    lockFd = -1;
    following = false;
    toldWhy = false;
}

// Applies one command, or reports why it cannot (to the folder's "errors" file and the
// standard error), and answers a question.
void RemoteControl::perform(quint64 sequence, const QByteArray &text)
{
    QList<Word> words;
    QByteArray problem;
    const Command *command
        = readCommand(text.endsWith('\n') ? text.chopped(1) : text, words, problem);
    if (!command) {
        const QByteArray report = QByteArray::number(sequence) + ": " + problem + '\n';
        std::fprintf(stderr, "vexa: remote command %s", report.constData());
        appendWhole(path("errors"), report);
        return;
    }
    const Arguments arguments(words);
    if (command->set)
        command->set(arguments);
    else
        writeWhole(path("answer-", sequence), command->ask(arguments));
}

QByteArray RemoteControl::path(const char *name, quint64 sequence) const
{
    QByteArray file = folder + '/' + name;
    if (sequence)
        file += QByteArray::number(sequence);
    return file;
}

void RemoteControl::watch()
{
    while (!stopping) {
        take();
        std::this_thread::sleep_for(WatchInterval);
    }
}
