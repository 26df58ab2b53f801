// Simulated register driver: one register with a settings model and a pinpad behind it,
// steered by tests through vexa_control.h. One lock guards all of it, because the program
// polls the pinpad channel from a worker thread while its GUI thread writes to it. Calls wait
// (per-call cost, link time-out, a hang) without the lock, as a real driver's calls overlap.

#include "remotecontrol.h"
#include "simfile.h"
#include "vexa_control.h"

#include <environment.h>
#include <ivexa.h>
#include <pinpad_exchange.h>
#include <pinpad_think.h>

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>


#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using ULMO::Vexa::VexaChar;

namespace {

// An object meant to outlive its library: a leak check is told so, and it alone.
template <typename T>
T *keptForGood(T *object)
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(object);
#endif
    return object;
}

constexpr int InterfaceVersion = 14;
constexpr int PinPadChannelMode = 2;
constexpr int RegisterModel = 54;
constexpr int SettingsVersion = 1;
constexpr int CallLogLimit = 10000;
constexpr int WrittenLimit = 1 << 20;
constexpr long long LongestWait = 3600000; // milliseconds, for the switches in the environment

enum ResultCode {
    NoError = 0,
    NoLink = -1,
    NotConnected = -2,
    SettingsMismatch = -3,
    UnknownSetting = -4,
    InvalidValue = -5,
    InvalidDocument = -6,
    PinPadModeOff = -7,
    PinPadUnavailable = -8,
};

enum DetailCode {
    NoDetail = 0,
    SilentPort = 1,
    SettingProblem = 2,
    SettingName = 3,
    DocumentPosition = 4,
    PinPadDevice = 5,
};

QString describe(ResultCode code)
{
    switch (code) {
    case NoError:
        return QString();
    case NoLink:
        return QStringLiteral("Нет связи с ККТ");
    case NotConnected:
        return QStringLiteral("Соединение с ККТ не установлено");
    case SettingsMismatch:
        return QStringLiteral("Настройки не подходят к ККТ");
    case UnknownSetting:
        return QStringLiteral("Неизвестный параметр");
    case InvalidValue:
        return QStringLiteral("Недопустимое значение параметра");
    case InvalidDocument:
        return QStringLiteral("Ошибка в документе настроек");
    case PinPadModeOff:
        return QStringLiteral("Пинпад не переведён в режим канала");
    case PinPadUnavailable:
        return QStringLiteral("Пинпад недоступен");
    }
    return QString();
}

QMap<QString, QString> defaultSettings()
{
    return {
        {QStringLiteral("Port"), QStringLiteral("1")},
        {QStringLiteral("Protocol"), QStringLiteral("0")},
        {QStringLiteral("BaudRate"), QStringLiteral("115200")},
        {QStringLiteral("Model"), QString::number(RegisterModel)},
        {QStringLiteral("SearchDir"), QString()},
    };
}

QMap<QString, QString> defaultMappings()
{
    return {
        {QStringLiteral("Protocol"), QStringLiteral("0:Стандартный;1:Расширенный")},
        {QStringLiteral("BaudRate"),
         QStringLiteral("2400:2400;4800:4800;9600:9600;19200:19200;38400:38400;57600:57600;"
                        "115200:115200")},
    };
}

struct Failure
{
    int result = -1;
    int resultCode = 0;
    QString description;
    int detailCode = 0;
    QString detail;
};

// The call a test chose to crash or hang: the `remaining`-th call of `operation` from now.
// Only that one call: the choice is used up by it.
class ChosenCall
{
public:
    ChosenCall() = default;
    ChosenCall(const QString &operation, int nth)
        : operation(operation)
        , remaining(std::max(nth, 1))
    {
    }

    // "OPERATION" or "OPERATION:N", N from 1; nothing chosen when unset or not in that form.
    static ChosenCall fromEnvironment(const char *variable)
    {
        const QByteArray value = qgetenv(variable);
        const qsizetype colon = value.indexOf(':');
        if (colon < 0)
            return ChosenCall(QString::fromUtf8(value), 1);
        const char *text = value.constData() + colon + 1;
        long long nth = 0;
        if (!sim::readNumber(text, nth) || *text || nth < 1 || nth > INT_MAX)
            return ChosenCall();
        return ChosenCall(QString::fromUtf8(value.first(colon)), int(nth));
    }

    // Counts a call of `name`; true when it is the chosen one.
    bool take(const QString &name)
    {
        if (operation.isEmpty() || name != operation || --remaining > 0)
            return false;
        operation.clear();
        return true;
    }

private:
    QString operation; // empty: none
    int remaining = 0;
};

// A driver's bug: a write through a null pointer, which the system answers with SIGSEGV. The
// pointer is read from a volatile, so that the compiler cannot see it is null and put a trap
// instruction of its own (another signal) in the write's place; nor may a sanitizer build's
// check of the pointer end the process its own way.
[[noreturn]] __attribute__((no_sanitize("undefined"))) void crashProcess()
{
    volatile int *volatile nowhere = nullptr;
    *nowhere = 0;
    std::abort();
}

struct State
{
    State() { readEnvironment(); }

    QMutex mutex;

    QMap<QString, QString> settings = defaultSettings();
    QMap<QString, QString> pending; // single settings waiting for applySingleSettings
    QMap<QString, QString> mappings = defaultMappings();
    bool reachable = true;
    bool enabled = false;
    int pinPadMode = 0;

    int resultCode = 0;
    QString resultDescription;
    int detailCode = 0;
    QString detailDescription;

    QHash<QString, Failure> failures;
    QHash<QString, int> results;
    QHash<QString, int> throws;
    bool createNull = false;
    QSet<IVexa *> alive;

    QStringList calls;
    QByteArray callLogText;
    QByteArray settingText;

    bool echo = true;
    bool answerFrames = false;
    pinpad::AnsweringPinPad framePinPad;
    pinpad::ThinkTime think;
    pinpad::Thoughts thinking; // answers the pinpad is still thinking about
    int lastThink = 0;
    QByteArray answers; // what the pinpad has said and read has not yet handed out
    QByteArray written; // what reached the pinpad and vexa_pinpad_written has not yet taken
    bool channelOpen = false;
    int pinPadFd = -1;
    QByteArray linkFile; // while this file exists, the register does not answer
    int callLogFd = -1;
    int recordFd = -1;
    ChosenCall crash; // faults the process
    ChosenCall hang; // never returns
    // Never destroyed: destroying a condition waits for the calls hung on it, and a process
    // must end as usual while one of its threads is stuck in the driver.
    QWaitCondition &hangEnds = *keptForGood(new QWaitCondition);
    quint64 resets = 0; // a hung call waits for the next vexa_reset

    // Outside the lock: they must see calls that the lock would otherwise serialise.
    std::atomic<int> busyChannelCalls{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> channelDelay{0};
    std::atomic<int> linkTimeout{0};

    // Last, so that its watcher stops before the rest goes.
    RemoteControl remote;

    // The switches for programs that cannot call the control functions.
    void readEnvironment()
    {
        answerFrames = qgetenv("KOVREL_SIM_PINPAD_MODE") == "answer";
        think = pinpad::ThinkTime::fromEnvironment();
        channelDelay = int(sim::environmentNumber("KOVREL_SIM_CHANNEL_DELAY", 0, 0, LongestWait));
        linkTimeout = int(sim::environmentNumber("KOVREL_SIM_LINK_TIMEOUT", 0, 0, LongestWait));
        linkFile = qgetenv("KOVREL_SIM_LINK_FILE");
        callLogFd = reopenAppendFile(callLogFd, "KOVREL_SIM_CALL_LOG");
        recordFd = reopenAppendFile(recordFd, "KOVREL_SIM_PINPAD_RECORD");
        crash = ChosenCall::fromEnvironment("KOVREL_SIM_CRASH");
        hang = ChosenCall::fromEnvironment("KOVREL_SIM_HANG");
        remote.configure(qgetenv("KOVREL_SIM_CONTROL"));
    }

    // Closes `fd` and opens the file the variable names, if any, for appending, owner-only.
    // These files are read by tests after the program ended or was killed, so nothing in
    // them is ever truncated and every line goes out at once (appendLine).
    static int reopenAppendFile(int fd, const char *variable)
    {
        if (fd >= 0)
            simClose(fd);
        const QByteArray path = qgetenv(variable);
        if (path.isEmpty())
            return -1;
        fd = simOpen(path, SimOpen::Append);
        if (fd < 0)
            std::fprintf(stderr, "vexa: cannot open %s (%s): %s\n", path.constData(), variable,
                         std::strerror(errno));
        return fd;
    }

    // One write a line, so that lines from several processes never cut into each other.
    static void appendLine(int fd, const QByteArray &line)
    {
        if (fd < 0)
            return;
        simAppend(fd, line.constData(), size_t(line.size()));
    }

    // Bytes that crossed the pinpad's end of the channel: "in" reached the pinpad, "out" was
    // handed out by read.
    void record(const char *direction, const char *data, int size)
    {
        if (size > 0)
            appendLine(recordFd, QByteArray(direction) + ' ' + QByteArray::number(size) + ' '
                           + QByteArray(data, size).toHex().toUpper() + '\n');
    }

    // Whether the register answers: a test may silence it, or a program in another process
    // through the link file.
    bool linkUp() const
    {
        return reachable && (linkFile.isEmpty() || !simExists(linkFile));
    }

    bool passesBytes() const { return channelOpen && enabled && linkUp(); }

    // The pinpad says `bytes`: readable at once, or once its think time has passed.
    void answer(const std::string &bytes)
    {
        if (bytes.empty())
            return;
        lastThink = think.thinks() ? think.next() : 0;
        if (think.thinks() || !thinking.empty())
            thinking.add(bytes, lastThink);
        else
            answers.append(QByteArray::fromStdString(bytes));
    }

    void closePinPadDevice()
    {
        if (pinPadFd >= 0)
            simClose(pinPadFd);
        pinPadFd = -1;
    }

    void setLastError(int code, const QString &description, int detail, const QString &detailText)
    {
        resultCode = code;
        resultDescription = description;
        detailCode = detail;
        detailDescription = detailText;
    }

    void log(const char *name, const QStringList &arguments)
    {
        const QString call = QLatin1String(name) + QLatin1Char('(')
            + arguments.join(QLatin1Char(',')) + QLatin1Char(')');
        calls.append(call);
        if (calls.size() > CallLogLimit)
            calls.removeFirst();
        appendLine(callLogFd, call.toUtf8() + '\n');
    }

    // A call begins, with the lock held: it is logged, then crashes or hangs when it is the
    // chosen one. A hung call gives the lock up while it waits, so that other threads' calls
    // and the control functions go on; false when vexa_reset set it free.
    bool enter(const char *name, const QStringList &arguments)
    {
        log(name, arguments);
        const QString operation = QLatin1String(name);
        if (crash.take(operation))
            crashProcess();
        if (!hang.take(operation))
            return true;
        for (const quint64 hungAt = resets; resets == hungAt;)
            hangEnds.wait(&mutex);
        return false;
    }
};

State &state()
{
    static State instance;
    return instance;
}

// The environment's switches take effect when the library loads, before any call.
[[maybe_unused]] const bool stateAtLoad = (state(), true);

// A driver call begins: the commands another process sent so far take effect first.
State &beginCall()
{
    State &s = state();
    s.remote.take();
    return s;
}

QString number(int value)
{
    return QString::number(value);
}

// A text argument as the call log shows it.
QString loggedText(QString text)
{
    return text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
}

QString fromDriverText(const VexaChar *text)
{
    return text ? QString::fromUtf16(reinterpret_cast<const char16_t *>(text)) : QString();
}

QString fromControlText(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Getter convention: the result is the text's length; the buffer gets as much as fits, with a
// terminating zero when there is room for one.
int putText(const QString &text, VexaChar *buffer, int size)
{
    if (buffer && size > 0) {
        const int count = std::min(int(text.size()), size);
        std::copy_n(text.utf16(), count, buffer);
        if (count < size)
            buffer[count] = 0;
        else if (text.size() > size)
            buffer[size - 1] = 0;
    }
    return int(text.size());
}

QStringList mappingValues(const QString &mapping)
{
    QStringList values;
    for (const QString &entry : mapping.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        values.append(entry.section(QLatin1Char(':'), 0, 0));
    return values;
}

// Why a value does not suit a setting; empty when it does.
QString settingProblem(const State &s, const QString &name, const QString &value)
{
    if (name == QLatin1String("SearchDir"))
        return QString();
    bool isNumber = false;
    const int n = value.toInt(&isNumber);
    if (!isNumber)
        return QStringLiteral("%1: значение «%2» не является целым числом").arg(name, value);
    if (name == QLatin1String("Port") && (n < 1 || n > 255))
        return QStringLiteral("%1: номер порта %2 вне диапазона 1–255").arg(name, value);
    if (s.mappings.contains(name) && !mappingValues(s.mappings.value(name)).contains(value))
        return QStringLiteral("%1: значение %2 отсутствует в списке допустимых").arg(name, value);
    return QString();
}

QString registerMismatch(const State &s)
{
    for (auto it = s.settings.cbegin(); it != s.settings.cend(); ++it) {
        const QString problem = settingProblem(s, it.key(), it.value());
        if (!problem.isEmpty())
            return problem;
    }
    if (s.settings.value(QStringLiteral("Model")).toInt() != RegisterModel)
        return QStringLiteral("Model: подключена ККТ модели %1").arg(RegisterModel);
    return QString();
}

QString silentPort(const State &s)
{
    return QStringLiteral("ККТ не отвечает на порту COM%1")
        .arg(s.settings.value(QStringLiteral("Port")));
}

QString settingsDocument(const QMap<QString, QString> &settings)
{
    QString text = QStringLiteral("<settings version=\"%1\">\n").arg(SettingsVersion);
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        text += QStringLiteral("    <value name=\"%1\">%2</value>\n")
                    .arg(it.key().toHtmlEscaped(), it.value().toHtmlEscaped());
    return text + QStringLiteral("</settings>\n");
}

// Reads the "value" elements of a settings document; on a malformed one, says where it broke.
bool readSettingsDocument(const QString &text, QMap<QString, QString> &values, QString &problem)
{
    QXmlStreamReader xml(text);
    if (xml.readNextStartElement() && xml.name() != QLatin1String("settings")) {
        problem
            = QStringLiteral("корневой элемент «%1» вместо «settings»").arg(xml.name().toString());
        return false;
    }
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement
            && xml.name() == QLatin1String("value")) {
            const QString name = xml.attributes().value(QLatin1String("name")).toString();
            values.insert(name, xml.readElementText(QXmlStreamReader::IncludeChildElements));
        }
    }
    if (xml.hasError()) {
        problem
            = QStringLiteral("строка %1, столбец %2").arg(xml.lineNumber()).arg(xml.columnNumber());
        return false;
    }
    return true;
}

void writeAll(int fd, const char *data, int size)
{
    while (size > 0) {
        const long n = simWrite(fd, data, size_t(size));
        if (n > 0) {
            data += n;
            size -= int(n);
        } else if (n < 0 && errno == EAGAIN) {
            if (!simWaitWritable(fd, 1000))
                return;
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}

// One call into the driver: holds the lock for the call, logs it, crashes, hangs, throws or
// fails when a test asked for it, and keeps the last error that getResultCode and its kin report.
class Operation
{
public:
    enum Effect { SetsLastError, KeepsLastError };

    Operation(const char *name, const QStringList &arguments, Effect effect = SetsLastError)
        : s(beginCall())
        , locker(&s.mutex)
        , name(QLatin1String(name))
        , effect(effect)
    {
        released = !s.enter(name, arguments);
        if (released)
            return;
        auto pendingThrows = s.throws.find(this->name);
        if (pendingThrows != s.throws.end() && pendingThrows.value() > 0) {
            --pendingThrows.value();
            throw std::runtime_error("simulated driver failure in " + std::string(name));
        }
    }

    // Whether a test made the call fail: by vexa_fail, or by setting it free from a hang.
    bool failing() const { return released || s.failures.contains(name); }

    int fail()
    {
        if (released)
            return noLink();
        const Failure failure = s.failures.value(name);
        if (effect == SetsLastError)
            s.setLastError(failure.resultCode, failure.description, failure.detailCode,
                           failure.detail);
        return failure.result;
    }

    int succeed(int result = 0)
    {
        if (effect == SetsLastError)
            s.setLastError(NoError, QString(), NoDetail, QString());
        return s.results.value(name, result);
    }

    int error(ResultCode code, DetailCode detail = NoDetail, const QString &detailText = QString())
    {
        if (effect == SetsLastError)
            s.setLastError(code, describe(code), detail, detailText);
        return s.results.value(name, -1);
    }

    int noLink() { return error(NoLink, SilentPort, silentPort(s)); }

    // A call that talks to the register over a lost link waits for the driver's link time-out,
    // without the lock, so that other calls and the control functions go on meanwhile. The
    // caller looks at the state again afterwards: the link may be back by then.
    void awaitLink()
    {
        const int timeout = s.linkTimeout;
        if (timeout <= 0 || s.linkUp())
            return;
        locker.unlock();
        QThread::msleep(ulong(timeout));
        locker.relock();
    }

    // For a call that talks to the connected register: whether, after waiting for the link,
    // the register is connected and does not answer. Not connected, the call does not talk.
    bool linkLost()
    {
        if (s.enabled)
            awaitLink();
        return s.enabled && !s.linkUp();
    }

    State &s;

private:
    QMutexLocker<QMutex> locker;
    QString name;
    Effect effect;
    bool released = false; // from a hang, by vexa_reset: it fails as over a lost link
};

// Counts channel calls that overlap, and stretches them when a test asks, outside the lock.
class ChannelCall
{
public:
    ChannelCall()
    {
        State &s = beginCall();
        if (s.busyChannelCalls.fetch_add(1) > 0)
            ++s.overlaps;
        if (const int delay = s.channelDelay.load())
            QThread::msleep(ulong(delay));
    }
    ~ChannelCall() { --state().busyChannelCalls; }
    ChannelCall(const ChannelCall &) = delete;
    ChannelCall &operator=(const ChannelCall &) = delete;
};

class SimChannel final : public PinPadChannel
{
public:
    int open() override
    {
        const ChannelCall busy;
        Operation op("open", {}, Operation::KeepsLastError);
        if (op.failing())
            return op.fail();
        if (op.linkLost())
            return op.noLink();
        const QByteArray device = qgetenv("KOVREL_SIM_PINPAD");
        if (!device.isEmpty() && op.s.pinPadFd < 0) {
            op.s.pinPadFd = simOpen(device, SimOpen::Device);
            if (op.s.pinPadFd < 0) {
                std::fprintf(stderr, "vexa: cannot open the pinpad %s: %s\n", device.constData(),
                             std::strerror(errno));
                return op.error(PinPadUnavailable);
            }
        }
        op.s.channelOpen = true;
        op.s.framePinPad.clear();
        return op.succeed();
    }

    int close() override
    {
        const ChannelCall busy;
        Operation op("close", {}, Operation::KeepsLastError);
        if (op.failing())
            return op.fail();
        // Tells the register, and closes on this side whatever it answers.
        if (op.s.enabled)
            op.awaitLink();
        op.s.channelOpen = false;
        op.s.closePinPadDevice();
        return op.succeed();
    }

    int write(const char *data, int size) override
    {
        const ChannelCall busy;
        Operation op("write", {number(size)}, Operation::KeepsLastError);
        if (op.failing())
            return op.fail();
        if (op.s.channelOpen && op.linkLost())
            return op.noLink();
        if (!op.s.passesBytes())
            return op.error(NotConnected);
        const QByteArray block(data, data ? std::max(size, 0) : 0);
        op.s.written.append(block);
        op.s.record("in", block.constData(), int(block.size()));
        if (op.s.written.size() > WrittenLimit)
            op.s.written.remove(0, op.s.written.size() - WrittenLimit);
        if (op.s.pinPadFd >= 0)
            writeAll(op.s.pinPadFd, block.constData(), int(block.size()));
        else if (op.s.answerFrames)
            for (const std::string &answer :
                 op.s.framePinPad.takeFrames(block.constData(), std::size_t(block.size())))
                op.s.answer(answer);
        else if (op.s.echo)
            op.s.answer(block.toStdString());
        return op.succeed(int(block.size()));
    }

    int read(char *buffer, int size) override
    {
        const ChannelCall busy;
        Operation op("read", {number(size)}, Operation::KeepsLastError);
        if (op.failing())
            return op.fail();
        // An open channel to a connected register that fell silent fails, as a real link
        // does; otherwise there is simply nothing to read.
        if (op.s.channelOpen && op.linkLost())
            return op.noLink();
        if (!op.s.passesBytes() || !buffer || size <= 0)
            return op.succeed(0);
        op.s.answers.append(QByteArray::fromStdString(op.s.thinking.takeDue()));
        int count = std::min(int(op.s.answers.size()), size);
        std::memcpy(buffer, op.s.answers.constData(), size_t(count));
        op.s.answers.remove(0, count);
        if (count < size && op.s.pinPadFd >= 0) {
            const long n = simRead(op.s.pinPadFd, buffer + count, size_t(size - count));
            if (n > 0)
                count += int(n);
        }
        op.s.record("out", buffer, count);
        return op.succeed(count);
    }
};

SimChannel pinPadChannel;

class SimVexa final : public IVexa
{
public:
    int setDeviceEnabled(int enabled) override
    {
        Operation op("setDeviceEnabled", {number(enabled)});
        if (op.failing())
            return op.fail();
        if (enabled) {
            op.awaitLink();
            if (!op.s.linkUp())
                return op.noLink();
            const QString mismatch = registerMismatch(op.s);
            if (!mismatch.isEmpty())
                return op.error(SettingsMismatch, SettingProblem, mismatch);
        } else {
            // Tells the register, and disconnects on this side whatever it answers.
            if (op.s.enabled)
                op.awaitLink();
        }
        op.s.enabled = enabled != 0;
        return op.succeed();
    }

    int getResultCode(int *code) override
    {
        Operation op("getResultCode", {}, Operation::KeepsLastError);
        if (op.failing())
            return op.fail();
        if (code)
            *code = op.s.resultCode;
        return op.succeed();
    }

    int getResultDescription(VexaChar *buffer, int size) override
    {
        Operation op("getResultDescription", {number(size)}, Operation::KeepsLastError);
        if (op.failing())
            return op.fail();
        return op.succeed(putText(op.s.resultDescription, buffer, size));
    }

    int getDetailCode(int *code) override
    {
        Operation op("getDetailCode", {}, Operation::KeepsLastError);
        if (op.failing())
            return op.fail();
        if (code)
            *code = op.s.detailCode;
        return op.succeed();
    }

    int getDetailDescription(VexaChar *buffer, int size) override
    {
        Operation op("getDetailDescription", {number(size)}, Operation::KeepsLastError);
        if (op.failing())
            return op.fail();
        return op.succeed(putText(op.s.detailDescription, buffer, size));
    }

    int getDeviceSettings(VexaChar *buffer, int size) override
    {
        Operation op("getDeviceSettings", {number(size)});
        if (op.failing())
            return op.fail();
        return op.succeed(putText(settingsDocument(op.s.settings), buffer, size));
    }

    int setDeviceSettings(const VexaChar *settings) override
    {
        const QString text = fromDriverText(settings);
        Operation op("setDeviceSettings", {loggedText(text)});
        if (op.failing())
            return op.fail();
        QMap<QString, QString> values;
        QString problem;
        if (!readSettingsDocument(text, values, problem))
            return op.error(InvalidDocument, DocumentPosition, problem);
        // The document replaces the whole model: what it leaves out goes back to its default.
        op.s.settings = defaultSettings();
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (op.s.settings.contains(it.key()))
                op.s.settings.insert(it.key(), it.value());
        }
        op.s.pending.clear();
        return op.succeed();
    }

    int getDeviceSingleSetting(const VexaChar *name, VexaChar *buffer, int size) override
    {
        const QString setting = fromDriverText(name);
        Operation op("getDeviceSingleSetting", {loggedText(setting), number(size)});
        if (op.failing())
            return op.fail();
        if (!op.s.settings.contains(setting))
            return op.error(UnknownSetting, SettingName, setting);
        return op.succeed(putText(op.s.settings.value(setting), buffer, size));
    }

    int setDeviceSingleSetting(const VexaChar *name, const VexaChar *value) override
    {
        const QString setting = fromDriverText(name);
        const QString text = fromDriverText(value);
        Operation op("setDeviceSingleSetting", {loggedText(setting), loggedText(text)});
        if (op.failing())
            return op.fail();
        if (!op.s.settings.contains(setting))
            return op.error(UnknownSetting, SettingName, setting);
        const QString problem = settingProblem(op.s, setting, text);
        if (!problem.isEmpty())
            return op.error(InvalidValue, SettingProblem, problem);
        op.s.pending.insert(setting, text);
        return op.succeed();
    }

    int getDeviceSingleSettingMapping(const VexaChar *name, VexaChar *buffer, int size) override
    {
        const QString setting = fromDriverText(name);
        Operation op("getDeviceSingleSettingMapping", {loggedText(setting), number(size)});
        if (op.failing())
            return op.fail();
        if (!op.s.settings.contains(setting))
            return op.error(UnknownSetting, SettingName, setting);
        return op.succeed(putText(op.s.mappings.value(setting), buffer, size));
    }

    int applySingleSettings() override
    {
        Operation op("applySingleSettings", {});
        if (op.failing())
            return op.fail();
        op.s.settings.insert(op.s.pending);
        op.s.pending.clear();
        return op.succeed();
    }

    int queryDeviceStatus() override
    {
        Operation op("queryDeviceStatus", {});
        if (op.failing())
            return op.fail();
        if (op.linkLost())
            return op.noLink();
        if (!op.s.enabled)
            return op.error(NotConnected);
        return op.succeed();
    }

    int setPinPadMode(int mode) override
    {
        Operation op("setPinPadMode", {number(mode)});
        if (op.failing())
            return op.fail();
        // Kept by the driver until it connects; a connected register is told at once.
        if (op.linkLost())
            return op.noLink();
        op.s.pinPadMode = mode;
        return op.succeed();
    }

    int getPinPadChannel(PinPadChannel **channel) override
    {
        Operation op("getPinPadChannel", {});
        if (op.failing())
            return op.fail();
        if (op.linkLost())
            return op.noLink();
        if (!op.s.enabled)
            return op.error(NotConnected);
        if (op.s.pinPadMode != PinPadChannelMode)
            return op.error(PinPadModeOff);
        if (channel)
            *channel = &pinPadChannel;
        return op.succeed();
    }
};

// Disconnects the register and closes the channel; the lock must be held.
void disconnectRegister(State &s)
{
    s.enabled = false;
    s.channelOpen = false;
    s.closePinPadDevice();
}

} // namespace

extern "C" {

Q_DECL_EXPORT IVexa *CreateVexaInterface(int version)
{
    State &s = beginCall();
    const QMutexLocker locker(&s.mutex);
    if (!s.enter("CreateVexaInterface", {number(version)}) || s.createNull
        || version != InterfaceVersion)
        return nullptr;
    IVexa *object = new SimVexa;
    s.alive.insert(object);
    return object;
}

Q_DECL_EXPORT void ReleaseVexaInterface(IVexa **object)
{
    State &s = beginCall();
    const QMutexLocker locker(&s.mutex);
    // Only objects of ours that are still alive: a second release of the same one is harmless.
    if (!s.enter("ReleaseVexaInterface", {}) || !object || !s.alive.remove(*object))
        return;
    delete static_cast<SimVexa *>(*object);
    *object = nullptr;
    if (s.alive.isEmpty())
        disconnectRegister(s);
}

void vexa_reset(void)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    disconnectRegister(s);
    s.settings = defaultSettings();
    s.pending.clear();
    s.mappings = defaultMappings();
    s.reachable = true;
    s.pinPadMode = 0;
    s.setLastError(NoError, QString(), NoDetail, QString());
    s.failures.clear();
    s.results.clear();
    s.throws.clear();
    s.createNull = false;
    s.calls.clear();
    s.echo = true;
    s.framePinPad.clear();
    s.thinking.clear();
    s.lastThink = 0;
    s.answers.clear();
    s.written.clear();
    s.overlaps = 0;
    ++s.resets;
    s.hangEnds.wakeAll();
    s.readEnvironment();
}

void vexa_set_reachable(int reachable)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    s.reachable = reachable != 0;
}

void vexa_set_setting(const char *name, const char *value)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    s.settings.insert(fromControlText(name), fromControlText(value));
}

const char *vexa_setting(const char *name)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    s.settingText = s.settings.value(fromControlText(name)).toUtf8();
    return s.settingText.constData();
}

void vexa_set_mapping(const char *name, const char *mapping)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    s.mappings.insert(fromControlText(name), fromControlText(mapping));
}

void vexa_fail(const char *operation, int result, int result_code, const char *description,
               int detail_code, const char *detail)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    s.failures.insert(fromControlText(operation),
                      Failure{result, result_code, fromControlText(description), detail_code,
                              fromControlText(detail)});
}

void vexa_set_result(const char *operation, int result)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    s.results.insert(fromControlText(operation), result);
}

void vexa_throw(const char *operation, int times)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    s.throws.insert(fromControlText(operation), times);
}

void vexa_clear(const char *operation)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    const QString name = fromControlText(operation);
    s.failures.remove(name);
    s.results.remove(name);
    s.throws.remove(name);
}

void vexa_crash(const char *operation, int nth)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    s.crash = ChosenCall(fromControlText(operation), nth);
}

void vexa_hang(const char *operation, int nth)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    s.hang = ChosenCall(fromControlText(operation), nth);
}

void vexa_create_null(int on)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    s.createNull = on != 0;
}

int vexa_interface_alive(void)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    return int(s.alive.size());
}

const char *vexa_call_log(void)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    s.callLogText.clear();
    for (const QString &call : std::as_const(s.calls))
        s.callLogText += call.toUtf8() + '\n';
    return s.callLogText.constData();
}

void vexa_clear_call_log(void)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    s.calls.clear();
}

void vexa_pinpad_echo(int on)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    s.echo = on != 0;
}

void vexa_pinpad_answer_frames(int on)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    s.answerFrames = on != 0;
    s.framePinPad.clear();
}

void vexa_pinpad_answer(const char *data, int size)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    if (data && size > 0)
        s.answers.append(data, size);
}

int vexa_pinpad_written(char *buffer, int size)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    if (!buffer)
        return int(s.written.size());
    const int count = std::clamp(int(s.written.size()), 0, std::max(size, 0));
    std::memcpy(buffer, s.written.constData(), size_t(count));
    s.written.remove(0, count);
    return count;
}

void vexa_channel_delay(int milliseconds)
{
    state().channelDelay = std::max(milliseconds, 0);
}

int vexa_channel_overlaps(void)
{
    return state().overlaps;
}

void vexa_pinpad_think(int min_ms, int max_ms, unsigned seed)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    s.think = pinpad::ThinkTime(min_ms, max_ms, seed);
}

int vexa_pinpad_last_think(void)
{
    State &s = state();
    const QMutexLocker locker(&s.mutex);
    return s.lastThink;
}

void vexa_link_timeout(int milliseconds)
{
    state().linkTimeout = std::max(milliseconds, 0);
}

} // extern "C"
