#pragma once

#include <QString>

// Where a port named the Windows way ("COM7") lives on this system. On Windows the name is
// used as it is; elsewhere "COMn" is the entry of that name in the port folder, so a virtual
// pair made of two named ptys stands in for a null-modem pair.

// The folder that holds the COMn entries: $KOVREL_PORT_DIR, or /dev. Empty on Windows.
QString portFolder();

// The name or path to hand to QSerialPort for the port called portName.
QString portLocation(const QString &portName);
