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

// Lets the next process open the port even if this one dies holding it: Qt puts the terminal
// into exclusive mode on open, which a pty keeps after its holder has been killed, until the
// pair is made again, so that a relay process killed for a hung or crashed driver would keep
// every later one (the superuser's excepted) from the port. Other programs are still kept out
// by Qt's lock file while the port is open here. Nothing on Windows, whose ports go with their
// holder.
void leaveExclusiveMode(QSerialPort &port);
