// Port discovery and the settings dialog's port lists on Windows, against the machine's real
// registry: run under Wine by test_program.py, which maps COM ports to ptys through Wine's own
// table and says what the lists must show:
//   KOVREL_EXPECTED_PORTS    "n=label;n=label": the machine's ports as the registry lists them
//   KOVREL_EXPECTED_VIRTUAL  the virtual port the dialog must offer (the store's, else the first)

#include "applicationnames.h"
#include "driverrequests.h"
#include "serialports.h"
#include "vexasettingsdialog.h"

#include <QComboBox>
#include <QtTest>

namespace {

// The dialog is built from the driver's values alone; nothing here answers.
class SilentRequests : public DriverRequests
{
public:
    quint32 ask(const QString &action, const QVariantMap &) override
    {
        asked << action;
        return quint32(asked.size());
    }
    QStringList asked;
};

PortTable expectedPorts()
{
    PortTable table;
    const QStringList entries = qEnvironmentVariable("KOVREL_EXPECTED_PORTS")
                                    .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &entry : entries)
        table.insert(entry.section(QLatin1Char('='), 0, 0).toInt(),
                     entry.section(QLatin1Char('='), 1));
    return table;
}

} // namespace

class tst_WinePorts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void discovery();
    void dialogLists_data();
    void dialogLists();
};

void tst_WinePorts::initTestCase()
{
    // The program's own store in the prefix's registry, which the test has set.
    setApplicationNames();
    QVERIFY2(!expectedPorts().isEmpty(), "KOVREL_EXPECTED_PORTS names no port");
}

void tst_WinePorts::discovery()
{
    QCOMPARE(enumerateSerialPorts(), expectedPorts());
    QCOMPARE(defaultPortNumber(), expectedPorts().firstKey());
}

void tst_WinePorts::dialogLists_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::newRow("register's port") << QByteArray("cmbPort");
    QTest::newRow("virtual port") << QByteArray("cmbPortCom0Com");
}

void tst_WinePorts::dialogLists()
{
    QFETCH(QByteArray, list);

    const PortTable expected = expectedPorts();
    // The driver's own port: the last of the machine's, so it differs from the virtual one.
    const int driverPort = expected.lastKey();
    SilentRequests requests;
    VexaSettingsDialog dialog(&requests, {{QStringLiteral("port"), driverPort},
                                          {QStringLiteral("protocolList"), QStringLiteral("0:Базовый")},
                                          {QStringLiteral("protocol"), 0}});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    const QComboBox *box = dialog.findChild<QComboBox *>(QString::fromLatin1(list));
    QVERIFY(box);
    QCOMPARE(box->count(), 255);
    for (int index = 0; index < box->count(); ++index) {
        const int number = index + 1;
        QCOMPARE(box->itemData(index).toInt(), number);
        QCOMPARE(box->itemText(index), expected.value(number, QStringLiteral("COM%1").arg(number)));
    }
    const int current = box->currentData().toInt();
    if (list == "cmbPort")
        QCOMPARE(current, driverPort);
    else
        QCOMPARE(current, qEnvironmentVariableIntValue("KOVREL_EXPECTED_VIRTUAL"));
    // Opening asks the driver nothing.
    QCOMPARE(requests.asked, QStringList());
}

QTEST_MAIN(tst_WinePorts)
#include "tst_wineports.moc"
