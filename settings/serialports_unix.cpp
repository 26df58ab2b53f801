#include "serialports.h"

#include "portlocation.h"

#include <QDir>
#include <QFileInfo>

// Without a registry the port folder's COMn entries stand in for its table: the entry's name
// is the port name and the device it leads to is the device path, written the registry's way.
PortTable enumerateSerialPorts()
{
    const QDir folder(portFolder());
    const QFileInfoList entries
        = folder.entryInfoList({QStringLiteral("COM*")},
                               QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);

    QList<SerialPortRow> rows;
    for (const QFileInfo &entry : entries) {
        const QString device = entry.isSymLink() ? entry.symLinkTarget() : entry.absoluteFilePath();
        rows.append({QString(device).replace(QLatin1Char('/'), QLatin1Char('\\')),
                     SerialPortTextType, entry.fileName()});
    }
    return portTableFromRows(rows);
}
