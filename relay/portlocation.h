#pragma once

#include <QString>

class QSerialPort;

// Where a port named the Windows way ("COM7") lives on this system, and what the system lets
// this process do with it. On Windows the name is used as it is; elsewhere "COMn" is the entry of
// that name in the port folder, so a virtual pair made of two named ptys stands in for a
// null-modem pair.

// The folder that holds the COMn entries: $KOVREL_PORT_DIR, or /dev. Empty on Windows.
QString portFolder();

// The name or path to hand to QSerialPort for the port called portName.
QString portLocation(const QString &portName);

// What this process may do with the port's entry, which tells apart the causes that Qt gives
// one error for.
enum class PortEntry {
    // There, and this process may read and write it.
    Usable,
    // No such entry, or a link that leads nowhere: the pair is gone.
    Absent,
    // There, but this process's account may not read and write it.
    Forbidden,
    // The system does not say (Windows, or an unusual failure).
    Unknown,
};
PortEntry portEntry(const QString &location);

// The port this process holds, for its way out. Qt puts the terminal into exclusive mode on
// open, which keeps every other program (one that knows nothing of Qt's lock file too) from
// reading the relay's bytes; a pty keeps that mode after its holder has died, until the pair is
// made again, so that a relay process ended for a crashed or hung driver would keep every later
// one (the superuser's excepted) from the port. This process therefore leaves the mode on its
// way out, however it goes: on the fatal signals of a crash, on SIGUSR1 (by which its window
// ends it), and by leaveHeldPort() before it ends itself. Only SIGKILL leaves the mode in place.
// Nothing on Windows, whose ports go with their holder.
void holdPort(QSerialPort &port);
// The port is closed: nothing is held any more.
void letGoOfPort(QSerialPort &port);
// Leaves the held port's exclusive mode; safe in a signal handler.
void leaveHeldPort();
// Installs the handlers that leave the held port on a crash and on SIGUSR1, then end the process
// as the signal would have. On Windows a crash ends the process at once, without the system's
// error box, which would hold the dead process (and the relay's restart) until somebody
// closed it.
void leaveHeldPortOnFatalSignals();
