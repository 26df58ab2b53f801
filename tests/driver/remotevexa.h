#pragma once

// Steers the simulated driver loaded in another process, as the control functions of
// vexa_control.h steer it in this one: through a folder that the other process names in
// KOVREL_SIM_CONTROL (its layout and the command syntax: vexa_control.h, "Remote control").
//
//     QTemporaryDir folder;
//     RemoteVexa vexa(folder.path());
//     QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
//     environment.insert(vexa.environment().first, vexa.environment().second);
//     ... start the process with it; before it loads the driver or while it runs:
//     vexa.fail("setPinPadMode", -1, -7, "Пинпад не переведён в режим канала", 0, "");
//     ... the process's next setPinPadMode fails
//     QCOMPARE(vexa.interfaceAlive(), 1);
//
// A command returns once it is written: every driver call that the other process begins
// afterwards sees it. A question waits for the answer (10 s unless setTimeout says otherwise)
// without running this process's event loop; with no answer in time, or a question the driver
// rejects, it returns nothing and a warning says why. QCOMPARE shows an answer or its absence.

#include <vexa_testing.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <optional>
#include <type_traits>

class RemoteVexa
{
public:
    // A folder that no other RemoteVexa uses meanwhile, and one driver at a time.
    explicit RemoteVexa(const QString &folder)
        : folder(folder)
    {
        // Numbers go on after those of an earlier RemoteVexa on the folder.
        sent = applied();
        const QString prefix = QStringLiteral("command-");
        for (const QString &name : QDir(folder).entryList({prefix + QLatin1Char('*')}))
            sent = std::max(sent, QStringView(name).mid(prefix.size()).toLongLong());
    }

    // The variable to put in the other process's environment.
    QPair<QString, QString> environment() const
    {
        return {QStringLiteral("KOVREL_SIM_CONTROL"), folder};
    }

    // How long a question or sync() waits, in milliseconds.
    void setTimeout(int milliseconds) { timeout = milliseconds; }

    // The control functions (vexa_control.h), by their names.
    void reset() { send(line("reset")); }
    void setReachable(bool reachable) { send(line("set_reachable", reachable)); }
    void linkTimeout(int milliseconds) { send(line("link_timeout", milliseconds)); }
    void setSetting(const QString &name, const QString &value)
    {
        send(line("set_setting", name, value));
    }
    void setMapping(const QString &name, const QString &mapping)
    {
        send(line("set_mapping", name, mapping));
    }
    void fail(const QString &operation, int result, int resultCode, const QString &description,
              int detailCode, const QString &detail)
    {
        send(line("fail", operation, result, resultCode, description, detailCode, detail));
    }
    void setResult(const QString &operation, int result)
    {
        send(line("set_result", operation, result));
    }
    void throwOn(const QString &operation, int times) { send(line("throw", operation, times)); }
    void clear(const QString &operation) { send(line("clear", operation)); }
    void crash(const QString &operation, int nth) { send(line("crash", operation, nth)); }
    void hang(const QString &operation, int nth) { send(line("hang", operation, nth)); }
    void createNull(bool on) { send(line("create_null", on)); }
    void clearCallLog() { send(line("clear_call_log")); }
    void pinpadEcho(bool on) { send(line("pinpad_echo", on)); }
    void pinpadAnswerFrames(bool on) { send(line("pinpad_answer_frames", on)); }
    void pinpadAnswer(const QByteArray &bytes) { send(line("pinpad_answer", bytes)); }
    void pinpadThink(int minMs, int maxMs, unsigned seed)
    {
        send(line("pinpad_think", minMs, maxMs, seed));
    }
    void channelDelay(int milliseconds) { send(line("channel_delay", milliseconds)); }

    std::optional<QString> setting(const QString &name)
    {
        const std::optional<QByteArray> answer = ask(line("setting", name));
        return answer ? std::optional(QString::fromUtf8(*answer)) : std::nullopt;
    }
    std::optional<int> interfaceAlive() { return number(ask(line("interface_alive"))); }
    std::optional<int> channelOverlaps() { return number(ask(line("channel_overlaps"))); }
    std::optional<int> pinpadLastThink() { return number(ask(line("pinpad_last_think"))); }
    // Takes every byte written to the pinpad channel so far (as vexaTakeWritten).
    std::optional<QByteArray> takeWritten() { return ask(line("pinpad_written")); }
    // The call log, one call a line (as vexaCallLog), and without the channel's reads.
    std::optional<QStringList> callLog()
    {
        const std::optional<QByteArray> answer = ask(line("call_log"));
        return answer ? std::optional(vexaCallLines(*answer)) : std::nullopt;
    }
    std::optional<QStringList> driverCalls()
    {
        const std::optional<QStringList> calls = callLog();
        return calls ? std::optional(vexaWithoutReads(*calls)) : std::nullopt;
    }

    // Waits until the driver has applied every command sent so far; false, with a warning,
    // when it has not in time.
    bool sync()
    {
        const QDeadlineTimer deadline(timeout);
        while (applied() < sent) {
            if (deadline.hasExpired()) {
                qWarning("RemoteVexa: the driver has not applied command %lld in %d ms (%s)", sent,
                         timeout, qPrintable(folder));
                return false;
            }
            QThread::msleep(1);
        }
        return true;
    }

    // What the driver reported of the commands it could not apply, "N: why", oldest first.
    QStringList errors() const
    {
        QFile file(path("errors"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Sends a command line as it stands and returns its sequence number.
    qint64 send(const QByteArray &command)
    {
        const qint64 sequence = ++sent;
        // Renamed into place once whole: the driver never reads a command half written.
        const QString name = path("command-", sequence);
        QFile file(name + QLatin1String(".writing"));
        if (!file.open(QIODevice::WriteOnly) || file.write(command + '\n') != command.size() + 1
            || !file.flush() || !file.rename(name))
            qWarning("RemoteVexa: cannot write %s: %s", qPrintable(name),
                     qPrintable(file.errorString()));
        return sequence;
    }

    // Sends a question as it stands and waits for its answer.
    std::optional<QByteArray> ask(const QByteArray &question)
    {
        const qint64 sequence = send(question);
        const QDeadlineTimer deadline(timeout);
        for (;;) {
            // The driver writes the answer before it counts the question applied.
            const bool done = applied() >= sequence;
            QFile answer(path("answer-", sequence));
            if (answer.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = answer.readAll();
                answer.remove();
                return bytes;
            }
            if (done || deadline.hasExpired()) {
                const QString why = done
                    ? errors()
                          .filter(QRegularExpression(QStringLiteral("^%1: ").arg(sequence)))
                          .join(QLatin1Char(' '))
                    : QStringLiteral("none came in %1 ms (%2)").arg(timeout).arg(folder);
                qWarning("RemoteVexa: no answer to %s: %s", question.constData(), qPrintable(why));
                return std::nullopt;
            }
            QThread::msleep(1);
        }
    }

    // A text as a command line writes it: quoted, with \\, \", \n, \r, \t and \xHH for the
    // other control bytes; the rest, UTF-8 included, as it stands.
    static QByteArray quoted(const QByteArray &text)
    {
        QByteArray word = "\"";
        for (const char c : text) {
            switch (c) {
            case '\\':
            case '"':
                word += '\\' + QByteArray(1, c);
                break;
            case '\n':
                word += "\\n";
                break;
            case '\r':
                word += "\\r";
                break;
            case '\t':
                word += "\\t";
                break;
            default:
                if (uchar(c) < 0x20 || uchar(c) == 0x7f)
                    word += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
                else
                    word += c;
            }
        }
        return word + '"';
    }

private:
    static QByteArray word(int value) { return QByteArray::number(value); }
    static QByteArray word(unsigned value) { return QByteArray::number(value); }
    static QByteArray word(bool on) { return on ? "1" : "0"; }
    static QByteArray word(const QByteArray &text) { return quoted(text); }
    static QByteArray word(const QString &text) { return quoted(text.toUtf8()); }

    template <typename... Arguments>
    static QByteArray line(const char *name, const Arguments &...arguments)
    {
        QByteArray command(name);
        ((command += ' ' + word(arguments)), ...);
        return command;
    }

    static std::optional<int> number(const std::optional<QByteArray> &answer)
    {
        bool isNumber = false;
        const int value = answer ? answer->toInt(&isNumber) : 0;
        return isNumber ? std::optional(value) : std::nullopt;
    }

    QString path(const char *name, qint64 sequence = 0) const
    {
        return folder + QLatin1Char('/') + QLatin1String(name)
            + (sequence ? QString::number(sequence) : QString());
    }

    // The newest command the driver applied from the folder.
    qint64 applied() const
    {
        QFile file(path("applied"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }

    QString folder;
    qint64 sent = 0;
    int timeout = 10000;
};

// An answer in QCOMPARE's message: the value, or that there was none.
namespace QTest {
template <typename T>
char *answerToString(const std::optional<T> &answer)
{
    if (!answer)
        return qstrdup("(no answer)");
    if constexpr (std::is_same_v<T, QStringList>)
        return toString(answer->join(QLatin1Char('\n')));
    else
        return toString(*answer);
}
template <>
inline char *toString(const std::optional<int> &answer)
{
    return answerToString(answer);
}
template <>
inline char *toString(const std::optional<QString> &answer)
{
    return answerToString(answer);
}
template <>
inline char *toString(const std::optional<QByteArray> &answer)
{
    return answerToString(answer);
}
template <>
inline char *toString(const std::optional<QStringList> &answer)
{
    return answerToString(answer);
}
} // namespace QTest
