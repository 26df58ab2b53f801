#include "serialports.h"

#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Entry = QPair<QString, QVariant>;
// Entries of the port folder: name -> symbolic link target, or a plain file when empty.
using FolderEntries = QMap<QString, QString>;

namespace {

SerialPortRow textRow(const QString &name, const QString &data)
{
    return {name, SerialPortTextType, data};
}

// Flattens the items into ordered pairs of text and data, so one comparison covers count, order,
// text and value.
QList<Entry> entries(const QComboBox &comboBox)
{
    QList<Entry> result;
    for (int i = 0; i < comboBox.count(); ++i)
        result.append({comboBox.itemText(i), comboBox.itemData(i)});
    return result;
}

} // namespace

class tst_SerialPorts : public QObject
{
    Q_OBJECT

private slots:
    void portTableFromRows_data();
    void portTableFromRows();
    void fillPortList_data();
    void fillPortList();
    void defaultPortNumber_data();
    void defaultPortNumber();
    void fillValueList_data();
    void fillValueList();
    void fillValueListWithoutComboBox();
    void selectItemByValue_data();
    void selectItemByValue();
    void currentItemValue_data();
    void currentItemValue();
};

void tst_SerialPorts::portTableFromRows_data()
{
    QTest::addColumn<QList<SerialPortRow>>("rows");
    QTest::addColumn<PortTable>("table");

    QTest::newRow("no rows") << QList<SerialPortRow>() << PortTable();
    // The number after "COM" becomes the key; the label joins the row's data with the last piece
    // of the value name.
    QTest::newRow("device name from the value name")
        << QList<SerialPortRow>{textRow("\\Device\\Serial2", "COM3")}
        << PortTable{{3, "COM3: Serial2"}};
    QTest::newRow("prefix is case-sensitive")
        << QList<SerialPortRow>{textRow("\\Device\\Serial5", "com5"),
                                textRow("\\Device\\Serial6", "Com6")}
        << PortTable();
    QTest::newRow("data not starting with the prefix")
        << QList<SerialPortRow>{textRow("\\Device\\Serial1", "xCOM1")} << PortTable();
    QTest::newRow("value of another type skipped")
        << QList<SerialPortRow>{{"\\Device\\Serial1", SerialPortTextType + 1, "COM1"}}
        << PortTable();
    // The table has no upper limit; it is fillPortList() that stops at 255.
    QTest::newRow("numbers beyond the list kept in the table")
        << QList<SerialPortRow>{textRow("\\Device\\Serial9", "COM300")}
        << PortTable{{300, "COM300: Serial9"}};
    // The number falls back to 0, while the label keeps the text as it was read.
    QTest::newRow("unreadable number counts as 0")
        << QList<SerialPortRow>{textRow("\\Device\\SerialA", "COMA")}
        << PortTable{{0, "COMA: SerialA"}};
    QTest::newRow("prefix alone counts as 0")
        << QList<SerialPortRow>{textRow("\\Device\\Bare", "COM")} << PortTable{{0, "COM: Bare"}};
    // "COM4" and "COM04" both give 4, so the later row replaces the earlier one, and its label
    // keeps the leading zero.
    QTest::newRow("later duplicate wins")
        << QList<SerialPortRow>{textRow("\\Device\\First", "COM4"),
                                textRow("\\Device\\Other", "COM5"),
                                textRow("\\Device\\Second", "COM04")}
        << PortTable{{4, "COM04: Second"}, {5, "COM5: Other"}};
    QTest::newRow("value name without backslashes")
        << QList<SerialPortRow>{textRow("Serial7", "COM7")} << PortTable{{7, "COM7: Serial7"}};
    // Because empty pieces are dropped, trailing backslashes do not leave the label without a
    // name.
    QTest::newRow("empty pieces of the value name dropped")
        << QList<SerialPortRow>{textRow("\\\\Device\\\\com0com10\\\\", "COM8")}
        << PortTable{{8, "COM8: com0com10"}};
    QTest::newRow("value name of backslashes only")
        << QList<SerialPortRow>{textRow("\\\\", "COM9"), textRow("", "COM10")}
        << PortTable{{9, "COM9: "}, {10, "COM10: "}};
    QTest::newRow("only backslashes separate")
        << QList<SerialPortRow>{textRow("\\Device\\pts/4", "COM11")}
        << PortTable{{11, "COM11: pts/4"}};
    // With chained arg() calls, a "%2" coming from the data would be replaced by the next
    // argument. Here both texts must appear untouched, and "%2" after the prefix counts as number
    // 0.
    QTest::newRow("placeholders in the texts stay as they are")
        << QList<SerialPortRow>{textRow("\\Device\\%1", "COM%2")} << PortTable{{0, "COM%2: %1"}};
}

void tst_SerialPorts::portTableFromRows()
{
    QFETCH(QList<SerialPortRow>, rows);
    QFETCH(PortTable, table);

    QCOMPARE(::portTableFromRows(rows), table);
}

void tst_SerialPorts::fillPortList_data()
{
    QTest::addColumn<FolderEntries>("folderEntries");
    QTest::addColumn<PortTable>("labels");

    QTest::newRow("no port folder") << FolderEntries() << PortTable();
    // A link is labelled with the last piece of its target, even if the target is relative or does
    // not exist; a plain file is labelled with its own name. "com5" and "ttyS0" lack the prefix
    // and COM256 lies beyond the list, so none of them shows up.
    QTest::newRow("links and files")
        << FolderEntries{{"COM3", "/dev/pts/5"},  {"COM4", "/nowhere/dangling"},
                         {"com5", "/dev/pts/6"},  {"COM7", ""},
                         {"COM255", "../pts/9"},  {"COM256", "/dev/pts/10"},
                         {"ttyS0", "/dev/pts/11"}}
        << PortTable{{3, "COM3: 5"}, {4, "COM4: dangling"}, {7, "COM7: COM7"}, {255, "COM255: 9"}};
}

void tst_SerialPorts::fillPortList()
{
    QFETCH(FolderEntries, folderEntries);
    QFETCH(PortTable, labels);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString portDir = folderEntries.isEmpty() ? folder.filePath("missing") : folder.path();
    for (auto it = folderEntries.cbegin(); it != folderEntries.cend(); ++it) {
        const QString path = folder.filePath(it.key());
        QFile plainFile(path);
        QVERIFY(it.value().isEmpty() ? plainFile.open(QIODevice::WriteOnly)
                                     : QFile::link(it.value(), path));
    }
    qputenv("KOVREL_PORT_DIR", portDir.toLocal8Bit());

    QComboBox comboBox;
    ::fillPortList(&comboBox);
    qunsetenv("KOVREL_PORT_DIR");

    // COM ports start at COM1.
    QCOMPARE(comboBox.count(), 255);
    for (int number = 1; number <= 255; ++number) {
        QCOMPARE(comboBox.itemText(number - 1),
                 labels.value(number, "COM" + QString::number(number)));
        QCOMPARE(comboBox.itemData(number - 1), QVariant(number));
    }
}

void tst_SerialPorts::defaultPortNumber_data()
{
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<int>("number");

    QTest::newRow("no port") << QStringList() << 1;
    QTest::newRow("the pair's two ends") << QStringList{"COM8", "COM7"} << 7;
    QTest::newRow("only ports outside the lists") << QStringList{"COMA", "COM0", "COM300"} << 1;
    QTest::newRow("the last of the lists") << QStringList{"COM0", "COM255"} << 255;
}

void tst_SerialPorts::defaultPortNumber()
{
    QFETCH(QStringList, ports);
    QFETCH(int, number);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const QString &port : ports)
        QVERIFY(QFile::link(QStringLiteral("/dev/pts/5"), folder.filePath(port)));
    qputenv("KOVREL_PORT_DIR", folder.path().toLocal8Bit());
    const int chosen = ::defaultPortNumber();
    qunsetenv("KOVREL_PORT_DIR");
    QCOMPARE(chosen, number);
}

void tst_SerialPorts::fillValueList_data()
{
    QTest::addColumn<QString>("valueList");
    QTest::addColumn<QList<Entry>>("expected");

    QTest::newRow("empty text") << "" << QList<Entry>();
    QTest::newRow("separators only") << ";;;" << QList<Entry>();
    // Entries are split at semicolons and then at their first colon, so "1:Speed: high" gives
    // value "1" and text "Speed: high".
    QTest::newRow("empty entries skipped, colons kept in the text")
        << "0:Auto;;1:Speed: high;" << QList<Entry>{{"Auto", "0"}, {"Speed: high", "1"}};
    // Without a colon the whole entry is the value and the visible text is empty.
    QTest::newRow("entry without a colon") << "9600" << QList<Entry>{{"", "9600"}};
    // ":nothing" has an empty value but is not an empty entry, so it stays in the list.
    QTest::newRow("empty value and empty text")
        << ";:nothing;5:" << QList<Entry>{{"nothing", ""}, {"", "5"}};
    QTest::newRow("values kept as text")
        << "07:a;word:b; 3 :c" << QList<Entry>{{"a", "07"}, {"b", "word"}, {"c", " 3 "}};
}

void tst_SerialPorts::fillValueList()
{
    QFETCH(QString, valueList);
    QFETCH(QList<Entry>, expected);

    QComboBox comboBox;
    // This item must be gone afterwards: filling replaces the content and does not append to it.
    comboBox.addItem("left over", 99);
    ::fillValueList(&comboBox, valueList);

    QCOMPARE(entries(comboBox), expected);
    // The values must be stored as text, because selecting tells "07" from "7".
    for (int i = 0; i < comboBox.count(); ++i)
        QCOMPARE(comboBox.itemData(i).typeId(), QMetaType::QString);
    if (expected.isEmpty())
        QCOMPARE(comboBox.currentIndex(), -1);
}

// A null combo box is accepted: filling does nothing, and the current value is -1, the same answer
// as for a box with no selection.
void tst_SerialPorts::fillValueListWithoutComboBox()
{
    ::fillValueList(nullptr, "1:a");
    QCOMPARE(::currentItemValue(nullptr), -1);
}

void tst_SerialPorts::selectItemByValue_data()
{
    QTest::addColumn<QVariantList>("storedValues");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("current");

    // Text matches by its exact decimal spelling. For 7, "07" and "+7" are passed over, index 3 is
    // taken and the second "7" at index 4 is not reached.
    const QVariantList texts{"07", "+7", "word", "7", "7", "-2"};
    QTest::newRow("first plain decimal text") << texts << 7 << 3 << 7;
    QTest::newRow("negative text") << texts << -2 << 5 << -2;
    // "word" would convert to 0, so this row shows that conversion alone does not make a match.
    QTest::newRow("word never matches 0") << texts << 0 << -1 << -1;
    QTest::newRow("no entry carries the number") << texts << 8 << -1 << -1;

    // Values stored as integers, as in the port list, must be found just like text.
    QVariantList numbers;
    for (int number = 0; number < 256; ++number)
        numbers.append(number);
    QTest::newRow("port number") << numbers << 255 << 255 << 255;
    QTest::newRow("port above the list") << numbers << 256 << -1 << -1;
    QTest::newRow("port below the list") << numbers << -1 << -1 << -1;
    QTest::newRow("empty list") << QVariantList() << 0 << -1 << -1;
}

void tst_SerialPorts::selectItemByValue()
{
    QFETCH(QVariantList, storedValues);
    QFETCH(int, value);
    QFETCH(int, index);
    QFETCH(int, current);

    QComboBox comboBox;
    for (const QVariant &stored : storedValues)
        comboBox.addItem(stored.toString(), stored);
    // Starts on the last item, so the rows that expect -1 show that a failed search clears the
    // selection and does not leave the old one.
    comboBox.setCurrentIndex(comboBox.count() - 1);

    ::selectItemByValue(&comboBox, value);
    QCOMPARE(comboBox.currentIndex(), index);
    QCOMPARE(::currentItemValue(&comboBox), current);
}

void tst_SerialPorts::currentItemValue_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("value");

    QTest::newRow("number") << QVariant(42) << 42;
    QTest::newRow("decimal text") << QVariant("115200") << 115200;
    QTest::newRow("negative text") << QVariant("-1") << -1;
    // Text that is not a decimal number reads as 0, which differs from the -1 for no selection.
    QTest::newRow("word") << QVariant("Auto") << 0;
    QTest::newRow("empty text") << QVariant("") << 0;
    QTest::newRow("hexadecimal text") << QVariant("0x10") << 0;
}

void tst_SerialPorts::currentItemValue()
{
    QFETCH(QVariant, stored);
    QFETCH(int, value);

    QComboBox comboBox;
    comboBox.addItem("entry", stored);
    // Adding the first item to an empty combo box selects it, so the test need not set an index.
    QCOMPARE(comboBox.currentIndex(), 0);
    QCOMPARE(::currentItemValue(&comboBox), value);
}

QTEST_MAIN(tst_SerialPorts)
#include "tst_serialports.moc"
