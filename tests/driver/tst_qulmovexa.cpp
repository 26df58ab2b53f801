/*
 * Runs the QUlmoVexa wrapper and its base QUlmoInterface<IVexa> against a simulated driver loaded
 * from the folder of the test program. One driver object is created before the first test, shared
 * by the tests and released after the last, while the simulator's state is reset before each data
 * row. A typical test primes the simulator through the vexa_ functions, calls the wrapper, then
 * compares the returned value or exception text and the log of driver calls. The log matters as
 * much as the value, because it shows which calls were made, in what order and with what buffer
 * sizes.
 */
#include <brevlibrary.h>
#include <exception.h>
#include <qulmovexa.h>
#include <vexa_testing.h>

#include <QCoreApplication>
#include <QTest>

#include <climits>
#include <memory>

namespace {

// A Cyrillic text of exactly `length` UTF-16 code units.
QString textOfLength(int length)
{
    // The phrase is 21 units long, and one copy more than the whole quotient always covers the
    // length. For 256 that is 256 / 21 + 1 = 13 copies, 273 units, cut to 256.
    return QStringLiteral("Ошибка обмена с ККТ; ").repeated(length / 21 + 1).left(length);
}

enum class Reader { ResultDescription, SingleSetting, SingleSettingMapping };

// Takes the base class by reference, so the same three reads can run on a QUlmoVexa and on a plain
// QUlmoInterface<IVexa>.
QString readWith(Reader reader, const QUlmoInterface<IVexa> &wrapper)
{
    switch (reader) {
    case Reader::ResultDescription:
        return wrapper.getString(&IVexa::getResultDescription);
    case Reader::SingleSetting:
        return wrapper.getSingleSetting(QStringLiteral("SearchDir"));
    case Reader::SingleSettingMapping:
        // Leaves the switch for the return below it, so that the function ends in a return
        // whatever the value.
        break;
    }
    return wrapper.getSingleSettingMapping(QStringLiteral("Protocol"));
}

enum class Operation {
    Device,
    GetString,
    GetSingleSetting,
    GetSingleSettingMapping,
    SetSingleSettingText,
    SetSingleSettingNumber,
    CheckNegativeResult,
};

} // namespace

// The data columns carry these enums inside a QVariant, which needs them declared as metatypes.
// The macro has to stand at global scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Reader)
Q_DECLARE_METATYPE(Operation)

class tst_QUlmoVexa : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void checkResultPassesNonNegative_data();
    void checkResultPassesNonNegative();
    void checkResultWithoutResultCode();
    void checkResultMessage_data();
    void checkResultMessage();
    void readText_data();
    void readText();
    void readTextOfHugeLength_data();
    void readTextOfHugeLength();
    void readTextWithoutResult_data();
    void readTextWithoutResult();
    void setSingleSettingText();
    void setSingleSettingNumber_data();
    void setSingleSettingNumber();
    void setSingleSettingFailure();
    void withoutDevice_data();
    void withoutDevice();
    void wrapperLeavesDriverObject();

private:
    // Creates and releases the driver object, so it has to outlive the use of the pointer below.
    std::unique_ptr<BREVLibrary<IVexa>> library;
    // Shared by the tests and handed to wrappers that do not own it; cleanupTestCase gives it back
    // to the library.
    IVexa *driver = nullptr;
};

void tst_QUlmoVexa::initTestCase()
{
    library = std::make_unique<BREVLibrary<IVexa>>(
        QCoreApplication::applicationDirPath() + QLatin1String("/vexa"), QStringLiteral("Vexa"));
    // A failed check returns from here at once, so no interface is asked of a library that did not
    // load. QTest then skips the test functions.
    QVERIFY2(library->loadLibrary(), qPrintable(library->errorString()));
    driver = library->createInterface(14);
    QVERIFY(driver);
}

void tst_QUlmoVexa::init()
{
    // Drops failures, settings and logged calls left by the previous row. The driver object itself
    // stays, as the tests go on using the same pointer.
    vexa_reset();
}

void tst_QUlmoVexa::cleanupTestCase()
{
    library->releaseInterface(driver);
    // Zero shows that the shared object was the last one alive, so no test left another behind.
    QCOMPARE(vexa_interface_alive(), 0);
}

void tst_QUlmoVexa::checkResultPassesNonNegative_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("withDevice");

    QTest::newRow("zero") << 0 << true;
    QTest::newRow("positive") << 5 << true;
    QTest::newRow("largest") << INT_MAX << true;
    // A result that is not negative needs no question to the driver, so a missing driver object
    // must not matter here.
    QTest::newRow("zero, no driver object") << 0 << false;
    QTest::newRow("positive, no driver object") << 5 << false;
}

void tst_QUlmoVexa::checkResultPassesNonNegative()
{
    QFETCH(int, result);
    QFETCH(bool, withDevice);

    const QUlmoVexa vexa(withDevice ? driver : nullptr);
    QCOMPARE(vexa.checkResult(result), result);
    QCOMPARE(vexaCallLog(), QStringList());
}

// A negative result for which the driver reports no result code is passed back, not thrown.
void tst_QUlmoVexa::checkResultWithoutResultCode()
{
    // The result is -4 but the result code is 0. Both texts are set all the same, so that the log
    // below can show they are not read.
    vexa_fail("queryDeviceStatus", -4, 0, "Описание", 3, "Подробности");
    const QUlmoVexa vexa(driver);
    QCOMPARE(vexa.checkResult(driver->queryDeviceStatus()), -4);
    QCOMPARE(vexaCallLog(), QStringList({"queryDeviceStatus()", "getResultCode()"}));
}

void tst_QUlmoVexa::checkResultMessage_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("detailCode");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("message");

    const QString description = QStringLiteral("Нет связи с ККТ");
    const QString detail = QStringLiteral("Порт COM3 занят");

    QTest::newRow("description only")
        << 7 << description << 0 << QString() << QStringLiteral("[7] Нет связи с ККТ");
    QTest::newRow("with detail") << 7 << description << 3 << detail
                                 << QStringLiteral("[7] Нет связи с ККТ (Порт COM3 занят)");
    // With no detail text the parentheses are left out too, rather than printed empty.
    QTest::newRow("detail code, empty detail")
        << 7 << description << 3 << QString() << QStringLiteral("[7] Нет связи с ККТ");
    QTest::newRow("detail without detail code")
        << 7 << description << 0 << detail << QStringLiteral("[7] Нет связи с ККТ");
    QTest::newRow("negative code")
        << -12 << description << 0 << QString() << QStringLiteral("[-12] Нет связи с ККТ");
    // The detail code is tested for being non-zero, not for being positive, so -2 still brings in
    // the detail text.
    QTest::newRow("negative detail code")
        << 7 << description << -2 << detail
        << QStringLiteral("[7] Нет связи с ККТ (Порт COM3 занят)");
    // The blank after the bracket stays even when nothing follows it.
    QTest::newRow("empty description")
        << 7 << QString() << 0 << QString() << QStringLiteral("[7] ");
    // Driver texts are inserted as they are, even when they look like placeholders.
    QTest::newRow("placeholders in the texts")
        << 7 << QStringLiteral("Заряд 50%1") << 3 << QStringLiteral("%2 осталось")
        << QStringLiteral("[7] Заряд 50%1 (%2 осталось)");
}

// The failure text is the driver's code and texts, arranged; the detail text is asked for only
// when there is a detail code.
void tst_QUlmoVexa::checkResultMessage()
{
    QFETCH(int, code);
    QFETCH(QString, description);
    QFETCH(int, detailCode);
    QFETCH(QString, detail);
    QFETCH(QString, message);

    vexa_fail("setPinPadMode", -1, code, description.toUtf8().constData(), detailCode,
              detail.toUtf8().constData());
    const QUlmoVexa vexa(driver);
    // The order is part of the check: the code comes first, since a zero would end the matter
    // there, then the description, then the detail code that decides on the last call.
    QStringList expectedCalls{"setPinPadMode(2)", "getResultCode()", "getResultDescription(256)",
                              "getDetailCode()"};
    if (detailCode != 0)
        expectedCalls.append(QStringLiteral("getDetailDescription(256)"));

    try {
        vexa.checkResult(driver->setPinPadMode(2));
        QFAIL("no exception for a failed driver call");
    } catch (const DeviceNotFoundException &) {
        // This handler has to precede the one for Exception, its base class, which would otherwise
        // catch the wrong kind of failure and hide it.
        QFAIL("DeviceNotFoundException with a driver object present");
    } catch (const Exception &e) {
        QCOMPARE(e.message(), message);
        QCOMPARE(QByteArray(e.what()), message.toUtf8());
    }
    QCOMPARE(vexaCallLog(), expectedCalls);
}

void tst_QUlmoVexa::readText_data()
{
    QTest::addColumn<Reader>("reader");
    QTest::addColumn<bool>("templateBuffer");
    QTest::addColumn<int>("length");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("description, short")
        << Reader::ResultDescription << false << 40 << QStringList{"getResultDescription(256)"};
    // The edge case: a length equal to the buffer size counts as fitting, so there is no second
    // call.
    QTest::newRow("description, 256")
        << Reader::ResultDescription << false << 256 << QStringList{"getResultDescription(256)"};
    // One unit more than the buffer holds. The second call asks for 257 + 1 = 258, the extra place
    // being for the terminating zero.
    QTest::newRow("description, 257")
        << Reader::ResultDescription << false << 257
        << QStringList{"getResultDescription(256)", "getResultDescription(258)"};
    QTest::newRow("description, 300")
        << Reader::ResultDescription << false << 300
        << QStringList{"getResultDescription(256)", "getResultDescription(301)"};
    // The plain base class starts with 1024 places instead of 256, so a length of 300 fits at the
    // first call.
    QTest::newRow("description, 300, template buffer")
        << Reader::ResultDescription << true << 300 << QStringList{"getResultDescription(1024)"};
    QTest::newRow("description, 1100, template buffer")
        << Reader::ResultDescription << true << 1100
        << QStringList{"getResultDescription(1024)", "getResultDescription(1101)"};
    QTest::newRow("setting, 256") << Reader::SingleSetting << false << 256
                                  << QStringList{"getDeviceSingleSetting(SearchDir,256)"};
    QTest::newRow("setting, 300") << Reader::SingleSetting << false << 300
                                  << QStringList{"getDeviceSingleSetting(SearchDir,256)",
                                                 "getDeviceSingleSetting(SearchDir,301)"};
    QTest::newRow("mapping, 256") << Reader::SingleSettingMapping << false << 256
                                  << QStringList{"getDeviceSingleSettingMapping(Protocol,256)"};
    QTest::newRow("mapping, 300") << Reader::SingleSettingMapping << false << 300
                                  << QStringList{"getDeviceSingleSettingMapping(Protocol,256)",
                                                 "getDeviceSingleSettingMapping(Protocol,301)"};
}

// A text longer than the buffer is asked for once more with room for all of it; a text that
// exactly fills the buffer (and so has no terminating zero in it) is taken as it is.
void tst_QUlmoVexa::readText()
{
    QFETCH(Reader, reader);
    QFETCH(bool, templateBuffer);
    QFETCH(int, length);
    QFETCH(QStringList, calls);

    const QString text = textOfLength(length);
    const QUlmoVexa vexa(driver);
    const QUlmoInterface<IVexa> plain(driver);
    // Both operands are lvalues, so this refers to one of the two objects without copying it. The
    // first buffer size of 256 therefore has to hold for a QUlmoVexa seen through its base class
    // too.
    const QUlmoInterface<IVexa> &wrapper = templateBuffer ? plain : vexa;

    switch (reader) {
    case Reader::ResultDescription:
        vexa_fail("queryDeviceStatus", -1, 5, text.toUtf8().constData(), 0, nullptr);
        // Called directly on the driver, so that its -1 does not become an exception. The log is
        // then cleared to leave just the getter's own calls for the comparison.
        driver->queryDeviceStatus();
        vexa_clear_call_log();
        break;
    case Reader::SingleSetting:
        vexa_set_setting("SearchDir", text.toUtf8().constData());
        break;
    case Reader::SingleSettingMapping:
        vexa_set_mapping("Protocol", text.toUtf8().constData());
        break;
    }
    QCOMPARE(readWith(reader, wrapper), text);
    QCOMPARE(vexaCallLog(), calls);
}

void tst_QUlmoVexa::readTextOfHugeLength_data()
{
    QTest::addColumn<Reader>("reader");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("call");

    // Adding the place for the terminating zero to this length already overflows an int.
    QTest::newRow("description, largest int")
        << Reader::ResultDescription << INT_MAX << "getResultDescription(256)";
    // Here the length plus one still fits an int, but the size of such a buffer in bytes does not.
    QTest::newRow("setting, largest int less one")
        << Reader::SingleSetting << INT_MAX - 1 << "getDeviceSingleSetting(SearchDir,256)";
    // The first length whose buffer, zero included, takes more bytes than an int counts.
    QTest::newRow("mapping, first length refused") << Reader::SingleSettingMapping << INT_MAX / 2
                                                   << "getDeviceSingleSettingMapping(Protocol,256)";
}

// A getter reporting a length whose buffer would overflow the sizes made from it has failed:
// no buffer is made for it and the getter is not asked again.
void tst_QUlmoVexa::readTextOfHugeLength()
{
    QFETCH(Reader, reader);
    QFETCH(int, length);
    QFETCH(QString, call);

    // The part before the parenthesis is the getter's name, so "getResultDescription(256)" makes
    // getResultDescription report the huge length. At two bytes a unit, INT_MAX / 2 + 1 =
    // 1073741824 units take 2147483648 bytes, one more than INT_MAX.
    vexa_set_result(call.section('(', 0, 0).toUtf8().constData(), length);
    const QUlmoVexa vexa(driver);
    try {
        readWith(reader, vexa);
        QFAIL("a text of a huge length was read");
    } catch (const DeviceNotFoundException &) {
        QFAIL("DeviceNotFoundException with a driver object present");
    } catch (const Exception &e) {
        QCOMPARE(e.message(),
                 QStringLiteral("Драйвер сообщил недопустимую длину текста: %1").arg(length));
    }
    QCOMPARE(vexaCallLog(), QStringList{call});
}

void tst_QUlmoVexa::readTextWithoutResult_data()
{
    QTest::addColumn<int>("result");

    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -1;
}

// A getter's result below 1 means no text, whatever it put in the buffer.
void tst_QUlmoVexa::readTextWithoutResult()
{
    QFETCH(int, result);

    // A real text is stored first, so a null string at the end can come just from the forced
    // result.
    vexa_set_setting("SearchDir", "/opt/kovrel/");
    vexa_set_result("getDeviceSingleSetting", result);
    const QUlmoVexa vexa(driver);
    const QString read = vexa.getSingleSetting(QStringLiteral("SearchDir"));
    // Stricter than a test for emptiness: an empty string that is not null would fail here.
    QVERIFY(read.isNull());
    QCOMPARE(vexaCallLog(), QStringList{"getDeviceSingleSetting(SearchDir,256)"});
}

void tst_QUlmoVexa::setSingleSettingText()
{
    // Built without a driver and given one afterwards, which covers setDevice where other tests
    // use the constructor.
    QUlmoVexa vexa;
    vexa.setDevice(driver);
    const QString folder = QStringLiteral("/home/кассир/Kovrel 5/");
    vexa.setSingleSetting(QStringLiteral("SearchDir"), folder);
    // The wrapper is used here just to check the result of a call made directly on the driver.
    vexa.checkResult(driver->applySingleSettings());
    QCOMPARE(vexa.getSingleSetting(QStringLiteral("SearchDir")), folder);
    QCOMPARE(vexaCallLog(),
             QStringList({"setDeviceSingleSetting(SearchDir,/home/кассир/Kovrel 5/)",
                          "applySingleSettings()", "getDeviceSingleSetting(SearchDir,256)"}));
}

void tst_QUlmoVexa::setSingleSettingNumber_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("call");

    QTest::newRow("54") << 54 << QStringLiteral("setDeviceSingleSetting(Model,54)");
    QTest::newRow("zero") << 0 << QStringLiteral("setDeviceSingleSetting(Model,0)");
    QTest::newRow("negative") << -1 << QStringLiteral("setDeviceSingleSetting(Model,-1)");
    // The longest case for an int, a sign and ten digits.
    QTest::newRow("smallest") << INT_MIN
                              << QStringLiteral("setDeviceSingleSetting(Model,-2147483648)");
}

void tst_QUlmoVexa::setSingleSettingNumber()
{
    QFETCH(int, value);
    QFETCH(QString, call);

    const QUlmoVexa vexa(driver);
    vexa.setSingleSetting(QStringLiteral("Model"), value);
    QCOMPARE(vexaCallLog(), QStringList{call});
}

void tst_QUlmoVexa::setSingleSettingFailure()
{
    vexa_fail("setDeviceSingleSetting", -1, 9, "Параметр не изменён", 0, nullptr);
    const QUlmoVexa vexa(driver);
    try {
        // The setter checks the driver's result itself and throws, whereas a getter whose result
        // is below 1 returns a null string.
        vexa.setSingleSetting(QStringLiteral("Port"), 3);
        QFAIL("a refused setting passed");
    } catch (const Exception &e) {
        QCOMPARE(e.message(), QStringLiteral("[9] Параметр не изменён"));
    }
}

void tst_QUlmoVexa::withoutDevice_data()
{
    QTest::addColumn<Operation>("operation");

    QTest::newRow("device") << Operation::Device;
    QTest::newRow("getString") << Operation::GetString;
    QTest::newRow("getSingleSetting") << Operation::GetSingleSetting;
    QTest::newRow("getSingleSettingMapping") << Operation::GetSingleSettingMapping;
    QTest::newRow("setSingleSetting, text") << Operation::SetSingleSettingText;
    QTest::newRow("setSingleSetting, number") << Operation::SetSingleSettingNumber;
    QTest::newRow("checkResult, negative") << Operation::CheckNegativeResult;
}

// Each operation runs on a wrapper built without a driver and has to throw before it would use the
// missing object.
void tst_QUlmoVexa::withoutDevice()
{
    QFETCH(Operation, operation);

    const QUlmoVexa vexa;
    try {
        switch (operation) {
        case Operation::Device:
            vexa.device();
            break;
        case Operation::GetString:
            vexa.getString(&IVexa::getDeviceSettings);
            break;
        case Operation::GetSingleSetting:
            vexa.getSingleSetting(QStringLiteral("Port"));
            break;
        case Operation::GetSingleSettingMapping:
            vexa.getSingleSettingMapping(QStringLiteral("Protocol"));
            break;
        case Operation::SetSingleSettingText:
            vexa.setSingleSetting(QStringLiteral("Port"), QStringLiteral("3"));
            break;
        case Operation::SetSingleSettingNumber:
            vexa.setSingleSetting(QStringLiteral("Model"), 54);
            break;
        case Operation::CheckNegativeResult:
            // Unlike the results of 0 and 5 that pass without a driver, a negative one has to be
            // looked up in the driver, so it throws.
            vexa.checkResult(-1);
            break;
        }
        // Reached when the chosen operation returned normally, as the breaks above leave just the
        // switch.
        QFAIL("no exception without a driver object");
    } catch (const DeviceNotFoundException &e) {
        QCOMPARE(e.message(), QStringLiteral("Несуществующее устройство"));
    }
}

// The wrapper neither owns nor releases the driver object.
void tst_QUlmoVexa::wrapperLeavesDriverObject()
{
    // Held by pointer so that the destructor can be run in the middle of the test and its effects
    // checked.
    auto vexa = std::make_unique<QUlmoVexa>(driver);
    vexa.reset();
    QCOMPARE(vexa_interface_alive(), 1);
    QCOMPARE(vexaCallLog(), QStringList());
    // A new wrapper on the same pointer still reads a setting, so the driver object is usable
    // after the first wrapper is gone.
    QCOMPARE(QUlmoVexa(driver).getSingleSetting(QStringLiteral("Port")), QStringLiteral("1"));
}

// This main creates a QCoreApplication, which initTestCase needs for applicationDirPath().
QTEST_GUILESS_MAIN(tst_QUlmoVexa)
#include "tst_qulmovexa.moc"
