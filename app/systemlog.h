#pragma once

#include <QLoggingCategory>
#include <QString>

// The program's own events, in logging categories of their own, for an administrator: on Linux
// they go to the system log (and not to standard error, where Qt's own messages go), elsewhere
// where Qt's messages go.
//   kovrel.program  the program's start and end (info); failures of the window's own shown in
//                   the error line (warning)
//   kovrel.relay    the relay's states with their port and its recoveries (info); the relay's
//                   failures shown in the error line (warning); the relay's process lost, and a
//                   driver library that cannot be used (critical)
// The window's process alone writes them: the relay host tells it what happens, and it sees
// the host go. Traffic bytes never go here.
Q_DECLARE_LOGGING_CATEGORY(programLog)
Q_DECLARE_LOGGING_CATEGORY(relayLog)

namespace SystemLog {

// Installs the program's message handler. Every message goes on to the handler before it, as
// without it, except that on Linux the program's categories (and no other) go to syslog(3)
// instead, which the journal and rsyslog read, under the identifier "kovrelutil" with the
// process's ID, facility LOG_USER, in UTF-8, at these priorities:
//   critical LOG_ERR, warning LOG_WARNING, info LOG_NOTICE in kovrel.relay and LOG_INFO in
//   kovrel.program, debug LOG_DEBUG
// so that `journalctl -t kovrelutil -p warning` shows the failures, and `-p notice` the relay's
// life with them. On Windows nothing goes to a system log.
//
// From here until windowSystemStarted(), Qt's own messages are held back: a window system that
// cannot start (no display, or a display nobody serves) ends the program with one line on
// standard error and in the system log, and exit status 1, instead of Qt's lines and an abort.
void install();

// The application object has been made: the messages held back go on.
void windowSystemStarted();

// A failure's line for the system log.
QString failureLine(const QString &text);

} // namespace SystemLog
