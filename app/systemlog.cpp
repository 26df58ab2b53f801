#include "systemlog.h"

#include <QCoreApplication>
#include <QList>
#include <QMutex>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#ifdef Q_OS_UNIX
#include <syslog.h>
#endif

Q_LOGGING_CATEGORY(programLog, "kovrel.program")
Q_LOGGING_CATEGORY(relayLog, "kovrel.relay")

namespace {

QtMessageHandler previousHandler = nullptr;

// A message of Qt's own, kept while the window system starts.
struct HeldMessage
{
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

QMutex holdLock; // guards `holding` and `held`
bool holding = false;
QList<HeldMessage> held;

const char *orNull(const QByteArray &bytes)
{
    return bytes.isNull() ? nullptr : bytes.constData();
}

void passOn(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (previousHandler) {
        previousHandler(type, context, text);
    } else {
        fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
        fflush(stderr);
    }
}

void passOnHeld(const QList<HeldMessage> &messages)
{
    for (const HeldMessage &message : messages) {
        const QMessageLogContext context(orNull(message.file), message.line,
                                         orNull(message.function), orNull(message.category));
        passOn(message.type, context, message.text);
    }
}

#ifdef Q_OS_UNIX
// The program's categories, and the priority of their info messages.
struct OwnCategory
{
    const QLoggingCategory &(*category)();
    int infoPriority;
};
const OwnCategory ownCategories[] = {{programLog, LOG_INFO}, {relayLog, LOG_NOTICE}};

// The syslog priority of a message, or -1 for one that is not the program's own.
int priorityOf(QtMsgType type, const char *category)
{
    const auto own = std::find_if(
        std::begin(ownCategories), std::end(ownCategories),
        [category](const OwnCategory &candidate) {
            return category && qstrcmp(candidate.category().categoryName(), category) == 0;
        });
    if (own == std::end(ownCategories))
        return -1;
    switch (type) {
    case QtDebugMsg:
        return LOG_DEBUG;
    case QtInfoMsg:
        return own->infoPriority;
    case QtWarningMsg:
        return LOG_WARNING;
    case QtCriticalMsg:
        return LOG_ERR;
    case QtFatalMsg:
        break;
    }
    return LOG_CRIT;
}

void writeToSystemLog(int priority, const QString &text)
{
    syslog(priority, "%s", text.toUtf8().constData());
}
#endif

// Qt's last word when no platform plugin could start: without a display, the one for X cannot.
bool isWindowSystemFailure(QtMsgType type, const QString &text)
{
    return type == QtFatalMsg
        && text.contains(QLatin1String("no Qt platform plugin could be initialized"));
}

[[noreturn]] void endWithoutWindow()
{
    const QByteArray display = qgetenv("DISPLAY");
    const QString line = display.isEmpty()
        ? QCoreApplication::translate(
            "SystemLog", "Окно программы не может открыться: нет дисплея (DISPLAY не задан)")
        : QCoreApplication::translate("SystemLog",
                                      "Окно программы не может открыться: нет дисплея (DISPLAY=%1)")
              .arg(QString::fromLocal8Bit(display));
    fprintf(stderr, "%s\n", qPrintable(line));
    fflush(stderr);
#ifdef Q_OS_UNIX
    writeToSystemLog(LOG_ERR, line);
#endif
    // Inside the application object's making: nothing of the program is to be undone yet.
    std::_Exit(1);
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
#ifdef Q_OS_UNIX
    // The program's own lines go to the system log alone: what standard error must say, the
    // program prints itself, and where standard error reaches the journal too (a service's,
    // a session's) each line would be there twice.
    const int priority = priorityOf(type, context.category);
    if (priority >= 0) {
        writeToSystemLog(priority, text);
        return;
    }
#endif
    QList<HeldMessage> release;
    {
        const QMutexLocker lock(&holdLock);
        if (holding) {
            if (isWindowSystemFailure(type, text))
                endWithoutWindow();
            if (type != QtFatalMsg) {
                held << HeldMessage{type,
                                    QByteArray(context.file),
                                    context.line,
                                    QByteArray(context.function),
                                    QByteArray(context.category),
                                    text};
                return;
            }
            // Another end: what led to it goes first.
            holding = false;
            release.swap(held);
        }
    }
    passOnHeld(release);
    passOn(type, context, text);
}

} // namespace

namespace SystemLog {

void install()
{
#ifdef Q_OS_UNIX
    openlog("kovrelutil", LOG_PID, LOG_USER);
#endif
    {
        const QMutexLocker lock(&holdLock);
        holding = true;
    }
    previousHandler = qInstallMessageHandler(handleMessage);
}

void windowSystemStarted()
{
    QList<HeldMessage> release;
    {
        const QMutexLocker lock(&holdLock);
        holding = false;
        release.swap(held);
    }
    passOnHeld(release);
}

QString failureLine(const QString &text)
{
    return QCoreApplication::translate("SystemLog", "Ошибка: %1").arg(text);
}

} // namespace SystemLog
