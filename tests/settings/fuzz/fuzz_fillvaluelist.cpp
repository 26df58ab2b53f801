// Fills a combo box from any value list text and checks each entry against the list's own
// entries, and that selecting an entry's number again lands on an entry of that number.
#include "serialports.h"

#include <QApplication>
#include <QComboBox>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_fillvaluelist";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString valueList
        = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    static QComboBox comboBox;
    fillValueList(&comboBox, valueList);

    // The same split, said another way: fields of each non-empty entry around its colons.
    const QStringList pieces = valueList.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (comboBox.count() != pieces.size())
        std::abort();
    for (int i = 0; i < comboBox.count(); ++i) {
        if (comboBox.itemData(i).toString() != pieces.at(i).section(QLatin1Char(':'), 0, 0)
            || comboBox.itemText(i) != pieces.at(i).section(QLatin1Char(':'), 1))
            std::abort();
    }

    for (int i = 0; i < comboBox.count(); ++i) {
        comboBox.setCurrentIndex(i);
        const int number = currentItemValue(&comboBox);
        selectItemByValue(&comboBox, number);
        if (comboBox.currentIndex() >= 0 && currentItemValue(&comboBox) != number)
            std::abort();
    }
    return 0;
}
