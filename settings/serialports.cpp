#include "serialports.h"

#include <QComboBox>

namespace {

const QString portPrefix = QStringLiteral("COM");
// The port lists' numbers: COM ports start at COM1.
const int firstPort = 1;
const int lastPort = 255;

} // namespace

PortTable portTableFromRows(const QList<SerialPortRow> &rows)
{
    PortTable table;
    for (const SerialPortRow &row : rows) {
        if (row.type != SerialPortTextType || !row.data.startsWith(portPrefix))
            continue;
        const QStringList pieces = row.name.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        const QString device = pieces.isEmpty() ? QString() : pieces.last();
        // A row named \Device\Serial0 with data COM3 becomes 3 -> "COM3: Serial0". Inserting
        // replaces, so of two rows with the same number the later one wins.
        table.insert(row.data.mid(portPrefix.size()).toInt(),
                     QStringLiteral("%1: %2").arg(row.data, device));
    }
    return table;
}

void fillPortList(QComboBox *comboBox)
{
    const PortTable ports = enumerateSerialPorts();
    for (int number = firstPort; number <= lastPort; ++number) {
        const QString label = ports.value(number, portPrefix + QString::number(number));
        comboBox->addItem(label, number);
    }
}

int defaultPortNumber()
{
    const PortTable ports = enumerateSerialPorts();
    const auto first = ports.lowerBound(firstPort);
    return first != ports.cend() && first.key() <= lastPort ? first.key() : firstPort;
}

void fillValueList(QComboBox *comboBox, const QString &valueList)
{
    if (!comboBox)
        return;
    comboBox->clear();
    const QStringList entries = valueList.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        // "5:9600" shows 9600 and stores "5"; a bare "5" stores "5" under an empty label.
        if (colon < 0)
            comboBox->addItem(QString(), entry);
        else
            comboBox->addItem(entry.mid(colon + 1), entry.left(colon));
    }
}

int currentItemValue(QComboBox *comboBox)
{
    if (!comboBox || comboBox->currentIndex() < 0)
        return -1;
    return comboBox->currentData().toString().toInt();
}

void selectItemByValue(QComboBox *comboBox, int value)
{
    const QString wanted = QString::number(value);
    for (int i = 0; i < comboBox->count(); ++i) {
        if (comboBox->itemData(i).toString() == wanted) {
            comboBox->setCurrentIndex(i);
            return;
        }
    }
    // With no entry current, currentItemValue reports -1.
    comboBox->setCurrentIndex(-1);
}
