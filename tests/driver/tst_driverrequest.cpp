// The settings dialog's requests carried out on the simulated driver: each action's calls in
// order, the answer's values, the first failure's text, and the register left disconnected.

#include "steeredvexa.h"

#include <brevlibrary.h>
#include <driverrequest.h>
#include <qulmovexa.h>
#include <vexa_testing.h>

#include <QCoreApplication>
#include <QTest>

#include <memory>

namespace {

// What goes wrong in a row. The disconnect faults need SteeredVexa's hook, as they must spare the
// connect and strike the later setDeviceEnabled(0); NoDriverObject puts a null pointer under
// QUlmoVexa; the other faults are armed on the simulated driver before the request runs.
enum class Fault {
    None,
    NoDriverObject,
    ApplyFails,
    RestoreRefused,
    RegisterSilent,
    StatusFails,
    DisconnectFails,
    SilentAndDisconnectFails,
    DriverThrows,
};

// The driver calls since the last clearing, without the ones that read the last error.
QStringList driverCalls()
{
    return vexaWithoutErrorReads(vexaCallLog());
}

// Takes variants so that a row can pass a value of the wrong type, such as the text "fast" for the
// baud rate.
QVariantMap choices(const QVariant &port, const QVariant &protocol, const QVariant &baudRate)
{
    return {{"port", port}, {"protocol", protocol}, {"baudRate", baudRate}};
}

// In the order made: a list of choices is asked before the value that is current in it, and the
// whole document comes last. The number logged is the buffer size.
const QStringList readCalls{
    "getDeviceSingleSetting(Port,256)",     "getDeviceSingleSettingMapping(Protocol,256)",
    "getDeviceSingleSetting(Protocol,256)", "getDeviceSingleSettingMapping(BaudRate,256)",
    "getDeviceSingleSetting(BaudRate,256)", "getDeviceSettings(256)"};
// What choices(1, 0, 115200) leads to. Model is written too, though the request does not carry it,
// and applySingleSettings closes the sequence.
const QStringList writeDefaultChoices{"setDeviceSingleSetting(Port,1)",
                                      "setDeviceSingleSetting(Protocol,0)",
                                      "setDeviceSingleSetting(BaudRate,115200)",
                                      "setDeviceSingleSetting(Model,54)", "applySingleSettings()"};
const QString connecting = "setDeviceEnabled(1)";
const QString disconnecting = "setDeviceEnabled(0)";

} // namespace

Q_DECLARE_METATYPE(Fault)

class tst_DriverRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void actions_data();
    void actions();
    void withoutValues();

private:
    std::unique_ptr<BREVLibrary<IVexa>> library;
    IVexa *driver = nullptr;
};

void tst_DriverRequest::initTestCase()
{
    library = std::make_unique<BREVLibrary<IVexa>>(
        QCoreApplication::applicationDirPath() + QLatin1String("/vexa"), QStringLiteral("Vexa"));
    QVERIFY2(library->loadLibrary(), qPrintable(library->errorString()));
    driver = library->createInterface(14);
    QVERIFY(driver);
}

// One driver object serves all the rows, so settings, armed faults and the call log of one row
// must not reach the next.
void tst_DriverRequest::init()
{
    vexa_reset();
}

// The release function lies in the library, so the object goes before the loader, which the test
// object destroys with itself.
void tst_DriverRequest::cleanupTestCase()
{
    library->releaseInterface(driver);
}

void tst_DriverRequest::actions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QVariantMap>("arguments");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("calls");
    // A null string stands for success; the text of a driver failure is the result code in
    // brackets, the description, then the detail in parentheses if there is one.
    QTest::addColumn<QString>("failure");
    // The answer's values besides "document", which, when answered, must be the driver's own.
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<bool>("answersDocument");

    const QVariantMap defaults = choices(1, 0, 115200);
    const QString silent = "[-1] Нет связи с ККТ (ККТ не отвечает на порту COM1)";
    const QString document = "<settings version=\"1\">\n    <value name=\"Port\">4</value>\n"
                             "</settings>\n";

    QTest::newRow("read") << "read" << QVariantMap() << Fault::None << readCalls << QString()
                          << QVariantMap({{"port", 1},
                                          {"protocol", 0},
                                          {"baudRate", 115200},
                                          {"protocolList", "0:Стандартный;1:Расширенный"},
                                          {"baudRateList",
                                           "2400:2400;4800:4800;9600:9600;19200:19200;"
                                           "38400:38400;57600:57600;115200:115200"}})
                          << true;
    // The throw comes in the last of the calls, yet the answer stays empty: the values already
    // read are not handed out, and the exception's text becomes the failure.
    QTest::newRow("read, the driver throws")
        << "read" << QVariantMap() << Fault::DriverThrows << readCalls
        << "simulated driver failure in getDeviceSettings" << QVariantMap() << false;
    QTest::newRow("read, no driver object")
        << "read" << QVariantMap() << Fault::NoDriverObject << QStringList()
        << "Несуществующее устройство" << QVariantMap() << false;

    QTest::newRow("apply") << "apply" << choices(3, 1, 9600) << Fault::None
                           << QStringList({"setDeviceSingleSetting(Port,3)",
                                           "setDeviceSingleSetting(Protocol,1)",
                                           "setDeviceSingleSetting(BaudRate,9600)",
                                           "setDeviceSingleSetting(Model,54)",
                                           "applySingleSettings()", "getDeviceSettings(256)"})
                           << QString() << QVariantMap() << true;
    // The first refused write ends the request: Protocol, BaudRate and Model are not written and
    // nothing is applied.
    QTest::newRow("apply, a value the driver refuses")
        << "apply" << choices(-1, 0, 115200) << Fault::None
        << QStringList({"setDeviceSingleSetting(Port,-1)"})
        << "[-5] Недопустимое значение параметра (Port: номер порта -1 вне диапазона 1–255)"
        << QVariantMap() << false;
    // The text shows result code 12, neither the returned -1 nor the detail code 3.
    QTest::newRow("apply, applying fails")
        << "apply" << defaults << Fault::ApplyFails << writeDefaultChoices
        << "[12] Сбой применения (Порт занят)" << QVariantMap() << false;
    // Missing or mistyped values are found before the first driver call, so no half-written
    // settings remain; the empty call list shows it.
    QTest::newRow("apply without a port")
        << "apply" << QVariantMap({{"protocol", 0}, {"baudRate", 115200}}) << Fault::None
        << QStringList() << "Запрос к драйверу «apply» без значения port" << QVariantMap() << false;

    // The call log writes a line break as a backslash and an n, hence the doubled backslashes in
    // the expected call.
    QTest::newRow("restore") << "restore" << QVariantMap({{"document", document}}) << Fault::None
                             << QStringList({"setDeviceSettings(<settings version=\"1\">\\n    "
                                             "<value name=\"Port\">4</value>\\n</settings>\\n)"})
                             << QString() << QVariantMap() << false;
    QTest::newRow("restore refused")
        << "restore" << QVariantMap({{"document", document}}) << Fault::RestoreRefused
        << QStringList({"setDeviceSettings(<settings version=\"1\">\\n    "
                        "<value name=\"Port\">4</value>\\n</settings>\\n)"})
        << "[-6] Ошибка в документе настроек" << QVariantMap() << false;
    QTest::newRow("restore without a document")
        << "restore" << QVariantMap() << Fault::None << QStringList()
        << "Запрос к драйверу «restore» без значения document" << QVariantMap() << false;

    QTest::newRow("check") << "check" << defaults << Fault::None
                           << writeDefaultChoices
            + QStringList({connecting, "queryDeviceStatus()", disconnecting})
                           << QString() << QVariantMap() << false;
    // Unlike apply, check disconnects even when a write was refused before any connect: port 0
    // leads to one write, then setDeviceEnabled(0).
    QTest::newRow("check, a value the driver refuses")
        << "check" << choices(0, 0, 115200) << Fault::None
        << QStringList({"setDeviceSingleSetting(Port,0)", disconnecting})
        << "[-5] Недопустимое значение параметра (Port: номер порта 0 вне диапазона 1–255)"
        << QVariantMap() << false;
    // After a failed connect the status is not asked, but the disconnect is still sent.
    QTest::newRow("check, the register does not answer")
        << "check" << defaults << Fault::RegisterSilent
        << writeDefaultChoices + QStringList({connecting, disconnecting}) << silent << QVariantMap()
        << false;
    QTest::newRow("check, the status fails")
        << "check" << defaults << Fault::StatusFails
        << writeDefaultChoices + QStringList({connecting, "queryDeviceStatus()", disconnecting})
        << "[-9] Ошибка ККТ" << QVariantMap() << false;
    // With all earlier steps done well, the disconnect's own error is the outcome; after a failed
    // connect, as in the next row, it gives way to the first error.
    QTest::newRow("check, the disconnect fails")
        << "check" << defaults << Fault::DisconnectFails
        << writeDefaultChoices + QStringList({connecting, "queryDeviceStatus()", disconnecting})
        << "[-11] Ошибка отключения" << QVariantMap() << false;
    QTest::newRow("check, the connect and the disconnect fail")
        << "check" << defaults << Fault::SilentAndDisconnectFails
        << writeDefaultChoices + QStringList({connecting, disconnecting}) << silent << QVariantMap()
        << false;
    QTest::newRow("check, a baud rate not a number")
        << "check" << choices(1, 0, "fast") << Fault::None << QStringList()
        << "Запрос к драйверу «check»: значение baudRate не число" << QVariantMap() << false;
    QTest::newRow("check, no driver object")
        << "check" << defaults << Fault::NoDriverObject << QStringList()
        << "Несуществующее устройство" << QVariantMap() << false;

    QTest::newRow("unknown action")
        << "erase" << QVariantMap() << Fault::None << QStringList()
        << "Неизвестный запрос к драйверу: «erase»" << QVariantMap() << false;
}

void tst_DriverRequest::actions()
{
    QFETCH(QString, action);
    QFETCH(QVariantMap, arguments);
    QFETCH(Fault, fault);
    QFETCH(QStringList, calls);
    QFETCH(QString, failure);
    QFETCH(QVariantMap, values);
    QFETCH(bool, answersDocument);

    SteeredVexa steered(driver);
    QUlmoVexa vexa(fault == Fault::NoDriverObject ? nullptr : &steered);
    switch (fault) {
    case Fault::None:
    case Fault::NoDriverObject:
        break;
    case Fault::ApplyFails:
        vexa_fail("applySingleSettings", -1, 12, "Сбой применения", 3, "Порт занят");
        break;
    case Fault::RestoreRefused:
        vexa_fail("setDeviceSettings", -1, -6, "Ошибка в документе настроек", 0, "");
        break;
    case Fault::RegisterSilent:
        vexa_set_reachable(0);
        break;
    case Fault::StatusFails:
        vexa_fail("queryDeviceStatus", -1, -9, "Ошибка ККТ", 0, "");
        break;
    case Fault::SilentAndDisconnectFails:
        vexa_set_reachable(0);
        Q_FALLTHROUGH();
    case Fault::DisconnectFails:
        // Armed before the request, the failure would meet setDeviceEnabled(1) first; the hook
        // arms it only when 0 is asked, right before the call is passed on.
        steered.beforeSetEnabled = [](int enabled) {
            if (!enabled)
                vexa_fail("setDeviceEnabled", -1, -11, "Ошибка отключения", 0, "");
        };
        break;
    case Fault::DriverThrows:
        vexa_throw("getDeviceSettings", 1);
        break;
    }

    // A leftover that must be gone afterwards: the request replaces the map's content, also when
    // it fails, as the comparison with values covers the whole map.
    QVariantMap answer{{"stale", true}};
    const QString answered = runDriverRequest(vexa, action, arguments, &answer);

    QCOMPARE(answered, failure);
    // QCOMPARE takes a null and an empty string as equal, so success, which is null, needs this
    // check of its own.
    QCOMPARE(answered.isNull(), failure.isNull());
    // Compared before the test talks to the driver itself, since reading the document below logs
    // another getDeviceSettings.
    QCOMPARE(driverCalls(), calls);
    if (answersDocument) {
        const QString document = QUlmoVexa(driver).getString(&IVexa::getDeviceSettings);
        QVERIFY(document.startsWith("<settings version=\"1\">"));
        QCOMPARE(answer.take("document").toString(), document);
    }
    QCOMPARE(answer, values);

    // The register is left disconnected, unless the driver refused that too.
    vexa_clear("setDeviceEnabled");
    // Faults still armed would make the query below fail and hide a register left connected.
    vexa_clear("queryDeviceStatus");
    vexa_set_reachable(1);
    // The query succeeds only while connected. With DisconnectFails the connect went and the
    // disconnect did not, so it gives 0 or more; with SilentAndDisconnectFails no connection was
    // made, so it fails as in the other rows.
    QCOMPARE(driver->queryDeviceStatus() >= 0, fault == Fault::DisconnectFails);
}

// The values may be left out when only the outcome matters.
void tst_DriverRequest::withoutValues()
{
    QUlmoVexa vexa(driver);
    // A null answer pointer must be accepted, and the calls stay the same as when the values are
    // wanted.
    QCOMPARE(runDriverRequest(vexa, "read", {}, nullptr), QString());
    QCOMPARE(driverCalls(), readCalls);
}

QTEST_GUILESS_MAIN(tst_DriverRequest)
#include "tst_driverrequest.moc"
