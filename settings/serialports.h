#pragma once

#include <QList>
#include <QMap>
#include <QString>

class QComboBox;

// Port number -> label "COMn: device".
using PortTable = QMap<int, QString>;

// One value of the system's serial port table as the registry holds it: the value name (a
// device path such as \Device\Serial0), its type and its data (the port name, such as COM3).
struct SerialPortRow
{
    QString name;
    quint32 type;
    QString data;
};

// The registry's type of a plain text value (REG_SZ).
constexpr quint32 SerialPortTextType = 1;

// The machine's serial ports, read afresh on every call.
PortTable enumerateSerialPorts();

// The port table made of the rows, in their order; rows that name no COM port are skipped.
PortTable portTableFromRows(const QList<SerialPortRow> &rows);

// Appends the entries COM1 to COM255 (there is no COM0), each storing its number and labelled
// from the port table.
void fillPortList(QComboBox *comboBox);

// The port a new store offers: the machine's first port in the lists, else COM1.
int defaultPortNumber();

// Replaces the entries by those of a driver value list "value:text;value:text".
void fillValueList(QComboBox *comboBox, const QString &valueList);

// The number stored with the current entry; -1 without a combo box or a current entry.
int currentItemValue(QComboBox *comboBox);

// Makes current the first entry storing the number, or no entry when none does.
void selectItemByValue(QComboBox *comboBox, int value);
