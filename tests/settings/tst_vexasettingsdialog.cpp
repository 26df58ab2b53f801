#include "vexasettingsdialog.h"

#include "driverrequests.h"
#include "filesizelimit.h"
#include "serialports.h"
#include "steeredvexa.h"

#include <brevlibrary.h>
#include <driverrequest.h>
#include <exception.h>
#include <qulmovexa.h>
#include <vexa_testing.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a message box showed; `fixedSize` tells whether it asked for a window of fixed size.
struct ShownBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool fixedSize = false;

    bool operator==(const ShownBox &other) const
    {
        return title == other.title && text == other.text && icon == other.icon
            && buttons == other.buttons && defaultButton == other.defaultButton
            && fixedSize == other.fixedSize;
    }
};

QDebug operator<<(QDebug debug, const ShownBox &box)
{
    return debug << box.title << box.text << box.icon << box.buttons << box.defaultButton
                 << box.fixedSize;
}

// The box expected for a failure: OK is its sole button and its default, and the window has a
// fixed size. A box differing in any of these does not compare equal.
ShownBox critical(const QString &title, const QString &text)
{
    return {title, text, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, true};
}

ShownBox information(const QString &title, const QString &text)
{
    return {title, text, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, true};
}

const QString saveFailure = QStringLiteral("Ошибка сохранения настроек");
const QString checkFailure = QStringLiteral("Ошибка проверки соединения");
const ShownBox checkSucceeded
    = information(QStringLiteral("Успех"), QStringLiteral("Проверка соединения успешно выполнена"));

// Closes every message box that becomes the active modal window, through its default button,
// noting what it showed. `whileShown` runs while a box is still open.
class BoxCloser : public QObject
{
public:
    BoxCloser() { watch(); }

    QList<ShownBox> shown;
    std::function<void()> whileShown;

private:
    void watch()
    {
        // A single shot that rearms itself at the end, so no second check starts before this one
        // is done. With `this` as context, a pending shot is dropped when the closer is destroyed
        // at the end of a test.
        QTimer::singleShot(5, this, [this] {
            // A modal box runs its own event loop, and this timer fires inside it; that is how the
            // box can be closed while the press that led to it is still being handled.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && box->isVisible()) {
                shown.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                              box->standardButton(box->defaultButton()),
                              box->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint)});
                if (whileShown)
                    whileShown();
                // The click comes last because it closes the box: everything to be noted has been
                // read by then.
                box->defaultButton()->click();
            }
            watch();
        });
    }
};

// The relay host's part, played in this process: carries out each request with
// runDriverRequest on the simulated driver, one at a time in the order asked, and answers from
// the event loop, never inside ask(). While held, the requests wait until release().
class LocalDriverRequests : public DriverRequests
{
public:
    explicit LocalDriverRequests(QUlmoVexa &vexa)
        : vexa(vexa)
    {
    }

    // Returns the request's number before the request runs, so the dialog can remember it and
    // recognise the answer. Numbers start at 1.
    quint32 ask(const QString &action, const QVariantMap &arguments) override
    {
        askedActions.append(action);
        waiting.append({++lastId, action, arguments});
        if (!held)
            answerLater();
        return lastId;
    }

    void hold() { held = true; }
    void release()
    {
        held = false;
        // Queues one call per waiting request, since answerFirst() takes one at a time.
        for (qsizetype i = 0; i < waiting.size(); ++i)
            answerLater();
    }

    // Requests asked and not yet answered, the one being answered included.
    int unanswered() const { return int(waiting.size()) + answering; }
    quint32 lastAsked() const { return lastId; }

    QStringList askedActions;

private:
    struct Request
    {
        quint32 id;
        QString action;
        QVariantMap arguments;
    };

    void answerLater()
    {
        // A queued call runs from the event loop even within the same thread. A direct call would
        // emit the answer before ask() had returned the number it belongs to.
        QMetaObject::invokeMethod(this, &LocalDriverRequests::answerFirst, Qt::QueuedConnection);
    }

    void answerFirst()
    {
        // A call queued before hold() leaves its request in the list, and release() queues a new
        // one; a surplus call finds the list empty.
        if (held || waiting.isEmpty())
            return;
        // Taken off the list before it runs: the receiver may open a box whose event loop answers
        // the next request, and this one must not be found again.
        const Request request = waiting.takeFirst();
        QVariantMap values;
        const QString failure = runDriverRequest(vexa, request.action, request.arguments, &values);
        // Counted as unanswered until the receiver has done with the answer (its boxes closed).
        ++answering;
        emit answered(request.id, failure, values);
        --answering;
    }

    // Not owned. The wrapper must outlive this object, which the order of the test class's members
    // ensures.
    QUlmoVexa &vexa;
    QList<Request> waiting;
    quint32 lastId = 0;
    // A count and not a flag, because answers can nest: a box opened by one receiver keeps the
    // event loop running for the next answer.
    int answering = 0;
    bool held = false;
};

// The driver calls since the last clearing, without the ones that read the last error.
QStringList driverCalls()
{
    return vexaWithoutErrorReads(vexaCallLog());
}

// A text argument as the driver's call log writes it.
QString logged(QString text)
{
    // Backslashes are doubled first; done last, this would also double those just put in for line
    // breaks.
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r");
}

// What the dialog sends when its lists are left as they opened on a freshly reset driver. Saving
// and checking both begin with these calls.
const QStringList writeDefaultChoices{"setDeviceSingleSetting(Port,1)",
                                      "setDeviceSingleSetting(Protocol,0)",
                                      "setDeviceSingleSetting(BaudRate,115200)",
                                      "setDeviceSingleSetting(Model,54)", "applySingleSettings()"};

// Names the step of the connection check that a table row makes fail.
enum class Step { None, Setting, Apply, Connect, Query };

// The raw bytes of a file; empty when it cannot be read.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// While it lives, the settings store cannot be written: its file or its folder is read-only,
// or the disk is full. The superuser may write anywhere, so it acts meanwhile as another local
// user, with a user id no account has, to whom the store is handed.
class StoreFault
{
public:
    StoreFault(const QString &kind, const QString &file)
        : file(file)
        , folder(QFileInfo(file).absolutePath())
    {
        if (kind == QLatin1String("disk full")) {
            // A file size limit of 0 stands in for the full disk. It lasts as long as this member;
            // no owner or mode is changed, so readOnly stays empty and the destructor has nothing
            // to undo.
            full.emplace(0);
            if (!full->isSet())
                skipReason = QStringLiteral("The file size limit cannot be set here");
            return;
        }
        readOnly = kind == QLatin1String("read-only file") ? file : folder;
        if (::geteuid() == 0) {
            uid_t other = 54321;
            // getpwuid() returns null for an id without an account, which ends the search.
            while (::getpwuid(other))
                ++other;
            // Ownership goes first, because changing it needs the superuser's rights. The saved
            // user id stays 0, which lets the destructor become the superuser again.
            if (!handOver(other) || ::setresuid(other, other, 0) != 0) {
                skipReason = QStringLiteral("No other user can be made here");
                handOver(0);
                return;
            }
            // Set only once the switch has worked, so the destructor restores ids and owners only
            // when they were changed.
            actingAs = other;
        }
        ::chmod(QFile::encodeName(readOnly).constData(), 0555);
    }
    ~StoreFault()
    {
        if (readOnly.isEmpty())
            return;
        ::chmod(QFile::encodeName(readOnly).constData(), 0755);
        // The mode above is restored while still acting as the owner. Here the superuser's id must
        // come back before handOver(), which fails without it.
        if (actingAs) {
            ::setresuid(0, 0, 0);
            handOver(0);
        }
    }

    // Not empty when the fault could not be set up; the caller has to look at it before relying on
    // the store being unwritable.
    QString skipReason;

private:
    bool handOver(uid_t owner) const
    {
        // A group of -1 leaves the group as it is.
        return ::chown(QFile::encodeName(folder).constData(), owner, gid_t(-1)) == 0
            && ::chown(QFile::encodeName(file).constData(), owner, gid_t(-1)) == 0;
    }

    QString file;
    QString folder;
    QString readOnly;
    uid_t actingAs = 0;
    std::optional<FileSizeLimit> full;
};

} // namespace

// Lets the Step column of checkConnection_data() be carried by Qt's meta-type system.
Q_DECLARE_METATYPE(Step)

class tst_VexaSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void form_data();
    void form();
    void withoutRequests();
    void opening_data();
    void opening();
    void okStoresChoices();
    void okFailure_data();
    void okFailure();
    void okStoreNotWritable_data();
    void okStoreNotWritable();
    void cancelRestoresOpeningDocument_data();
    void cancelRestoresOpeningDocument();
    void cancelFailure();
    void checkConnection_data();
    void checkConnection();
    void checkConnectionRepeats();
    void checkConnectionDisconnectFails_data();
    void checkConnectionDisconnectFails();
    void closingAfterCheckConnection_data();
    void closingAfterCheckConnection();
    void requestUnderWay_data();
    void requestUnderWay();
    void staleAnswerIgnored_data();
    void staleAnswerIgnored();
    void leavingDuringCheck_data();
    void leavingDuringCheck();

private:
    bool openDialog();
    QComboBox *comboBox(const char *name) const;
    QPushButton *button(const char *name) const;
    QString requestState() const;
    void press(const char *button, BoxCloser &closer);
    bool registerConnected();

    // The order of these members matters: they are destroyed from the last to the first, so the
    // dialog goes before the requests it asks, those before the wrapper, and the library last.
    std::unique_ptr<BREVLibrary<IVexa>> library;
    // A plain pointer, since the library created the interface and cleanupTestCase() gives it back
    // to the library.
    IVexa *driver = nullptr;
    // Sits between the wrapper and the driver and offers a hook that runs before the register is
    // enabled or disabled.
    std::unique_ptr<SteeredVexa> steered;
    std::unique_ptr<QUlmoVexa> vexa;
    std::unique_ptr<LocalDriverRequests> requests;
    QTemporaryDir portFolder;
    QTemporaryDir storeFolder;
    std::unique_ptr<VexaSettingsDialog> dialog;
};

void tst_VexaSettingsDialog::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // A default-constructed QSettings takes its file from these names, so they are set before the
    // first one is made.
    QCoreApplication::setOrganizationName("KovrelTests");
    QCoreApplication::setApplicationName("tst_vexasettingsdialog");
    // The store in a folder of this test's own, which a test makes read-only for a while.
    QVERIFY(storeFolder.isValid());
    // The store file lies in a subfolder named after the organization. StoreFault hands over just
    // that subfolder and the file, so the other user needs execute permission here to get through
    // to them.
    QVERIFY(QFile::setPermissions(storeFolder.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ExeGroup | QFile::ExeOther));
    // Affects QSettings objects created afterwards, hence its place before any of them.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeFolder.path());

    // One port of the machine, so the port lists show a label from the port table.
    QVERIFY(portFolder.isValid());
    // The target need not exist: the label is made from its last piece, giving "COM3: 9". The
    // variable below stays set for the whole run, because the lists are filled anew for each
    // dialog.
    QVERIFY(QFile::link("/dev/pts/9", portFolder.filePath("COM3")));
    qputenv("KOVREL_PORT_DIR", portFolder.path().toLocal8Bit());

    library = std::make_unique<BREVLibrary<IVexa>>(
        QCoreApplication::applicationDirPath() + QLatin1String("/vexa"), QStringLiteral("Vexa"));
    QVERIFY2(library->loadLibrary(), qPrintable(library->errorString()));
    driver = library->createInterface(14);
    QVERIFY(driver);
    // Calls made through the wrapper pass SteeredVexa and then reach the driver; tests that use
    // `driver` directly go round the hook.
    steered = std::make_unique<SteeredVexa>(driver);
    vexa = std::make_unique<QUlmoVexa>(steered.get());
}

void tst_VexaSettingsDialog::init()
{
    // The dialog holds a plain pointer to the requests object, so it has to go before that object
    // is replaced.
    dialog.reset();
    // A new object also forgets a hold, waiting requests and the list of asked actions that a
    // failed test may have left behind.
    requests = std::make_unique<LocalDriverRequests>(*vexa);
    steered->beforeSetEnabled = nullptr;
    vexa_reset();
    // Tests compare the complete list of stored keys, so the store must start empty.
    QSettings().clear();
}

void tst_VexaSettingsDialog::cleanupTestCase()
{
    dialog.reset();
    requests.reset();
    QSettings().clear();
    // The interface is returned while the library that made it is still loaded.
    library->releaseInterface(driver);
}

// Opens the dialog as the window does: on the values of a "read" answer.
bool tst_VexaSettingsDialog::openDialog()
{
    QVariantMap values;
    // Runs the read directly and not through `requests`, so askedActions later holds just what the
    // dialog itself asked.
    const QString failure = runDriverRequest(*vexa, QStringLiteral("read"), {}, &values);
    // A null text stands for success; any other text, even an empty one, is a failure.
    if (!failure.isNull()) {
        qWarning("The driver's settings could not be read: %s", qPrintable(failure));
        return false;
    }
    dialog = std::make_unique<VexaSettingsDialog>(requests.get(), values);
    dialog->show();
    // The reads made for opening are dropped, so a test's log starts with the first press.
    vexa_clear_call_log();
    return true;
}

QComboBox *tst_VexaSettingsDialog::comboBox(const char *name) const
{
    return dialog->findChild<QComboBox *>(name);
}

QPushButton *tst_VexaSettingsDialog::button(const char *name) const
{
    return dialog->findChild<QPushButton *>(name);
}

QString tst_VexaSettingsDialog::requestState() const
{
    return dialog->findChild<QLabel *>("lblRequestState")->text();
}

// Presses the button and lets its request be answered, and the answer's boxes closed.
void tst_VexaSettingsDialog::press(const char *name, BoxCloser &closer)
{
    button(name)->click();
    // Waiting runs the event loop, without which neither the queued answer nor the closer's timer
    // would get a turn.
    QTRY_COMPARE(requests->unanswered(), 0);
    // The function usually refers to local variables of the test, so it must not run for a later
    // box.
    closer.whileShown = nullptr;
}

// Whether the driver holds the register connected, by asking for its status.
bool tst_VexaSettingsDialog::registerConnected()
{
    // Makes the register answer first: after a test with an unreachable one, the query would fail
    // for that reason and say nothing about the connection.
    vexa_set_reachable(1);
    const bool connected = driver->queryDeviceStatus() >= 0;
    // Takes the query out of the log, along with everything before it, so the calls under test
    // have to be compared before this method is used.
    vexa_clear_call_log();
    return connected;
}

void tst_VexaSettingsDialog::form_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("text");

    QTest::newRow("protocol label") << "label"
                                    << "Протокол ККТ:";
    QTest::newRow("port label") << "label_2"
                                << "Порт ККТ:";
    QTest::newRow("baud rate label") << "label_3"
                                     << "Скорость :";
    QTest::newRow("virtual port label") << "label_4"
                                        << "Порт com0com :";
    QTest::newRow("OK") << "pbtnOK"
                        << "\u041e\u041a";
    QTest::newRow("Cancel") << "pbtnCancel"
                            << "Отмена";
    QTest::newRow("Check connection") << "pbtnCheckConnection"
                                      << "Проверка связи";
    QTest::newRow("request state, none at opening") << "lblRequestState" << QString();
}

void tst_VexaSettingsDialog::form()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);

    QVERIFY(openDialog());
    QCOMPARE(dialog->windowTitle(), "Настройка соединения");

    // Looked up as a plain QObject and read through the "text" property, so one test serves labels
    // and buttons alike.
    const QObject *widget = dialog->findChild<QObject *>(objectName);
    QVERIFY(widget);
    QCOMPARE(widget->property("text").toString(), text);
}

void tst_VexaSettingsDialog::withoutRequests()
{
    // Without an object to ask, the constructor throws and no dialog comes into being.
    QVERIFY_THROWS_EXCEPTION(DeviceNotFoundException, VexaSettingsDialog(nullptr, {}));
}

void tst_VexaSettingsDialog::opening_data()
{
    QTest::addColumn<QString>("driverPort");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("baudRateList");
    QTest::addColumn<QVariant>("storedPort");
    // Whether the machine has a port (COM3), or none.
    QTest::addColumn<bool>("machinePort");
    // The port numbers the two port lists show, -1 for none; the indexes of the value lists.
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("protocolIndex");
    QTest::addColumn<int>("baudRateIndex");
    QTest::addColumn<int>("virtualPort");

    const QString rates = "9600:9600;115200:115200";
    // A new store offers the machine's first port: there is no COM0.
    QTest::newRow("first run") << "1"
                               << "1" << rates << QVariant() << true << 1 << 1 << 1 << 3;
    QTest::newRow("first run, no port on the machine")
        << "1"
        << "1" << rates << QVariant() << false << 1 << 1 << 1 << 1;
    QTest::newRow("stored virtual port") << "3"
                                         << "0" << rates << QVariant(7) << true << 3 << 0 << 1 << 7;
    QTest::newRow("stored port outside the list")
        << "1"
        << "0" << rates << QVariant(300) << true << 1 << 0 << 1 << -1;
    QTest::newRow("stored port not a number")
        << "1"
        << "0" << rates << QVariant("COM7") << true << 1 << 0 << 1 << -1;
    QTest::newRow("driver port outside the list")
        << "300"
        << "0" << rates << QVariant() << true << -1 << 0 << 1 << 3;
    QTest::newRow("driver port empty") << ""
                                       << "0" << rates << QVariant() << true << -1 << 0 << 1 << 3;
    QTest::newRow("protocol missing from its list")
        << "1"
        << "5" << rates << QVariant() << true << 1 << -1 << 1 << 3;
    QTest::newRow("empty value list") << "1"
                                      << "0"
                                      << "" << QVariant() << true << 1 << 0 << -1 << 3;
}

void tst_VexaSettingsDialog::opening()
{
    QFETCH(QString, driverPort);
    QFETCH(QString, protocol);
    QFETCH(QString, baudRateList);
    QFETCH(QVariant, storedPort);
    QFETCH(bool, machinePort);
    QFETCH(int, port);
    QFETCH(int, protocolIndex);
    QFETCH(int, baudRateIndex);
    QFETCH(int, virtualPort);

    vexa_set_setting("Port", driverPort.toUtf8());
    vexa_set_setting("Protocol", protocol.toUtf8());
    vexa_set_mapping("BaudRate", baudRateList.toUtf8());
    if (storedPort.isValid())
        QSettings().setValue("Port", storedPort);
    QTemporaryDir noPorts;
    if (!machinePort)
        qputenv("KOVREL_PORT_DIR", noPorts.path().toLocal8Bit());
    const auto portsBack = qScopeGuard(
        [this] { qputenv("KOVREL_PORT_DIR", portFolder.path().toLocal8Bit()); });
    vexa_clear_call_log();

    QVariantMap values;
    QCOMPARE(runDriverRequest(*vexa, "read", {}, &values), QString());
    QCOMPARE(driverCalls(),
             QStringList({"getDeviceSingleSetting(Port,256)",
                          "getDeviceSingleSettingMapping(Protocol,256)",
                          "getDeviceSingleSetting(Protocol,256)",
                          "getDeviceSingleSettingMapping(BaudRate,256)",
                          "getDeviceSingleSetting(BaudRate,256)", "getDeviceSettings(256)"}));
    vexa_clear_call_log();

    // The dialog is built from the answer alone: it neither calls the driver nor asks.
    dialog = std::make_unique<VexaSettingsDialog>(requests.get(), values);
    QCoreApplication::processEvents();
    QCOMPARE(driverCalls(), QStringList());
    QCOMPARE(requests->askedActions, QStringList());

    for (const char *name : {"cmbPort", "cmbPortCom0Com"}) {
        QCOMPARE(comboBox(name)->count(), 255);
        QCOMPARE(comboBox(name)->itemText(0), "COM1");
        QCOMPARE(comboBox(name)->itemText(comboBox(name)->findData(3)),
                 machinePort ? "COM3: 9" : "COM3");
        QCOMPARE(comboBox(name)->itemText(comboBox(name)->findData(4)), "COM4");
    }
    QCOMPARE(comboBox("cmbProtocol")->itemText(1), "Расширенный");
    QCOMPARE(comboBox("cmbBaudrate")->count(), baudRateList.isEmpty() ? 0 : 2);

    QCOMPARE(currentItemValue(comboBox("cmbPort")), port);
    QCOMPARE(comboBox("cmbProtocol")->currentIndex(), protocolIndex);
    QCOMPARE(comboBox("cmbBaudrate")->currentIndex(), baudRateIndex);
    QCOMPARE(currentItemValue(comboBox("cmbPortCom0Com")), virtualPort);
}

void tst_VexaSettingsDialog::okStoresChoices()
{
    QVERIFY(openDialog());
    selectItemByValue(comboBox("cmbPort"), 3);
    comboBox("cmbProtocol")->setCurrentIndex(1);
    comboBox("cmbBaudrate")->setCurrentIndex(2);
    selectItemByValue(comboBox("cmbPortCom0Com"), 7);

    BoxCloser closer;
    press("pbtnOK", closer);

    QCOMPARE(closer.shown, QList<ShownBox>());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(!dialog->isVisible());

    const QStringList calls = driverCalls();
    QCOMPARE(calls.mid(0, 5),
             QStringList({"setDeviceSingleSetting(Port,3)", "setDeviceSingleSetting(Protocol,1)",
                          "setDeviceSingleSetting(BaudRate,9600)",
                          "setDeviceSingleSetting(Model,54)", "applySingleSettings()"}));
    QVERIFY2(calls.size() > 5 && calls.at(5).startsWith("getDeviceSettings("),
             qPrintable(calls.join(' ')));

    const QUlmoVexa vexa(driver);
    const QString document = vexa.getString(&IVexa::getDeviceSettings);
    QVERIFY(document.contains("<value name=\"Port\">3</value>"));
    QVERIFY(document.contains("<value name=\"BaudRate\">9600</value>"));

    const QSettings store;
    QCOMPARE(store.value("Port"), QVariant(7));
    QCOMPARE(store.value("BREV9/Settings").toString(), document);
    QCOMPARE(dialog->storeError(), QString());
}

void tst_VexaSettingsDialog::okFailure_data()
{
    QTest::addColumn<QString>("driverPort");
    QTest::addColumn<QString>("failingOperation");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("message");

    // Port 300 has no entry, so nothing is selected and -1 is sent. The driver refuses it, and the
    // first refusal ends the save: no further setting and no apply.
    QTest::newRow("port outside the list sent as -1")
        << "300" << QString() << QStringList({"setDeviceSingleSetting(Port,-1)"})
        << "[-5] Недопустимое значение параметра (Port: номер порта -1 вне диапазона 1–255)";
    // The message joins the code 12, the error text and, in brackets, the detail text.
    QTest::newRow("apply fails") << "1"
                                 << "applySingleSettings" << writeDefaultChoices
                                 << "[12] Сбой применения (Порт занят)";
}

// A failing step shows its text and leaves the dialog open and the store untouched.
void tst_VexaSettingsDialog::okFailure()
{
    QFETCH(QString, driverPort);
    QFETCH(QString, failingOperation);
    QFETCH(QStringList, calls);
    QFETCH(QString, message);

    // Set before opening, because the dialog takes its values from the read made then.
    vexa_set_setting("Port", driverPort.toUtf8());
    QVERIFY(openDialog());
    if (!failingOperation.isEmpty())
        vexa_fail(failingOperation.toUtf8(), -1, 12, "Сбой применения", 3, "Порт занят");

    BoxCloser closer;
    press("pbtnOK", closer);

    QCOMPARE(closer.shown, QList<ShownBox>({critical(saveFailure, message)}));
    QCOMPARE(driverCalls(), calls);
    QVERIFY(dialog->isVisible());
    QCOMPARE(QSettings().allKeys(), QStringList());
}

void tst_VexaSettingsDialog::okStoreNotWritable_data()
{
    QTest::addColumn<QString>("fault");

    QTest::newRow("read-only file") << QStringLiteral("read-only file");
    QTest::newRow("read-only folder") << QStringLiteral("read-only folder");
    QTest::newRow("disk full") << QStringLiteral("disk full");
}

// The driver has taken the choices: the dialog closes as after a save, and says why they could
// not be kept for the next run; the store keeps what it held.
void tst_VexaSettingsDialog::okStoreNotWritable()
{
    QFETCH(QString, fault);

    {
        QSettings store;
        store.setValue("Port", 5);
        store.setValue("BREV9/Settings", "<settings/>");
    }
    const QString storeFile = QSettings().fileName();
    QVERIFY(storeFile.startsWith(storeFolder.path()));
    const QByteArray before = fileBytes(storeFile);
    QVERIFY(!before.isEmpty());
    QVERIFY(openDialog());
    selectItemByValue(comboBox("cmbPortCom0Com"), 7);

    BoxCloser closer;
    {
        const StoreFault unwritable(fault, storeFile);
        if (!unwritable.skipReason.isEmpty())
            QSKIP(qPrintable(unwritable.skipReason));
        press("pbtnOK", closer);
    }

    QCOMPARE(closer.shown, QList<ShownBox>());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(driverCalls().mid(0, 5), writeDefaultChoices);
    QVERIFY2(dialog->storeError().startsWith("Не удалось сохранить настройки: "),
             qPrintable(dialog->storeError()));
    QVERIFY2(dialog->storeError().contains(storeFile), qPrintable(dialog->storeError()));
    QCOMPARE(fileBytes(storeFile), before);
}

void tst_VexaSettingsDialog::cancelRestoresOpeningDocument_data()
{
    QTest::addColumn<bool>("emptyDocument");
    QTest::addColumn<QString>("searchDir");

    QTest::newRow("document of the driver") << false << QString();
    // A document cut off at the size of a first buffer would be restored incomplete; the long
    // folder name forces the longer read.
    QTest::newRow("document longer than the first buffer") << false << "/opt/" + QString(300, 'x');
    // The blanks must reach the driver again unchanged, so they may not be trimmed anywhere on the
    // way.
    QTest::newRow("search folder of blanks") << false << "   ";
    QTest::newRow("empty document") << true << QString();
}

// After Check connection wrote other values, Cancel hands the driver the document it gave as
// the dialog opened, version included, and stores nothing.
void tst_VexaSettingsDialog::cancelRestoresOpeningDocument()
{
    QFETCH(bool, emptyDocument);
    QFETCH(QString, searchDir);

    vexa_set_setting("SearchDir", searchDir.toUtf8());
    const QString opening = QUlmoVexa(driver).getString(&IVexa::getDeviceSettings);
    QVERIFY(opening.startsWith("<settings version=\"1\">\n"));
    if (emptyDocument)
        vexa_set_result("getDeviceSettings", 0);
    QVERIFY(openDialog());
    vexa_clear("getDeviceSettings");

    selectItemByValue(comboBox("cmbPort"), 5);
    comboBox("cmbBaudrate")->setCurrentIndex(0);
    BoxCloser closer;
    press("pbtnCheckConnection", closer);
    QCOMPARE(QString(vexa_setting("Port")), "5");
    vexa_clear_call_log();

    press("pbtnCancel", closer);

    const QString restored = emptyDocument ? "<settings version=\"0\"/>\n" : opening;
    QCOMPARE(closer.shown, QList<ShownBox>({checkSucceeded}));
    QCOMPARE(driverCalls(), QStringList({"setDeviceSettings(" + logged(restored) + ")"}));
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QVERIFY(!dialog->isVisible());
    QCOMPARE(QString(vexa_setting("Port")), "1");
    QCOMPARE(QString(vexa_setting("BaudRate")), "115200");
    QCOMPARE(QSettings().allKeys(), QStringList());
}

void tst_VexaSettingsDialog::cancelFailure()
{
    QVERIFY(openDialog());
    vexa_fail("setDeviceSettings", -1, -6, "Ошибка в документе настроек", 0, "");

    BoxCloser closer;
    press("pbtnCancel", closer);

    // A failed restore is shown under the same title as a failed save, and the dialog stays open.
    QCOMPARE(closer.shown,
             QList<ShownBox>({critical(saveFailure, "[-6] Ошибка в документе настроек")}));
    QVERIFY(dialog->isVisible());
    QCOMPARE(QSettings().allKeys(), QStringList());
}

void tst_VexaSettingsDialog::checkConnection_data()
{
    QTest::addColumn<Step>("failingStep");
    QTest::addColumn<QList<ShownBox>>("boxes");
    QTest::addColumn<QStringList>("calls");

    // The calls up to connecting. A row adds what follows, and in each of them disconnecting is
    // the last call.
    const QStringList connect = writeDefaultChoices + QStringList{"setDeviceEnabled(1)"};
    const QString disconnect = "setDeviceEnabled(0)";

    QTest::newRow("success") << Step::None << QList<ShownBox>{checkSucceeded}
                             << connect + QStringList{"queryDeviceStatus()", disconnect};
    // The very first setting is refused, so nothing more is written and no connection is tried,
    // yet the disconnect is still sent.
    QTest::newRow("setting refused")
        << Step::Setting
        << QList<ShownBox>{critical(checkFailure, "[-5] Недопустимое значение параметра (отказ)")}
        << QStringList{"setDeviceSingleSetting(Port,1)", disconnect};
    QTest::newRow("apply fails") << Step::Apply
                                 << QList<ShownBox>{critical(checkFailure,
                                                             "[-3] Настройки не применены")}
                                 << writeDefaultChoices + QStringList{disconnect};
    // Connecting was tried and failed, so the status is not queried.
    QTest::newRow("register does not answer")
        << Step::Connect
        << QList<ShownBox>{critical(checkFailure,
                                    "[-1] Нет связи с ККТ (ККТ не отвечает на порту COM1)")}
        << connect + QStringList{disconnect};
    QTest::newRow("status query fails")
        << Step::Query << QList<ShownBox>{critical(checkFailure, "[-9] Ошибка ККТ")}
        << connect + QStringList{"queryDeviceStatus()", disconnect};
}

// Every outcome ends with the register disconnected, before any box shows: the check is one
// request, its answer comes once the register is disconnected again.
void tst_VexaSettingsDialog::checkConnection()
{
    QFETCH(Step, failingStep);
    QFETCH(QList<ShownBox>, boxes);
    QFETCH(QStringList, calls);

    QVERIFY(openDialog());
    switch (failingStep) {
    case Step::None:
        break;
    case Step::Setting:
        vexa_fail("setDeviceSingleSetting", -1, -5, "Недопустимое значение параметра", 2, "отказ");
        break;
    case Step::Apply:
        vexa_fail("applySingleSettings", -1, -3, "Настройки не применены", 0, "");
        break;
    case Step::Connect:
        vexa_set_reachable(0);
        break;
    case Step::Query:
        vexa_fail("queryDeviceStatus", -1, -9, "Ошибка ККТ", 0, "");
        break;
    }

    BoxCloser closer;
    QStringList callsWhileShown;
    // Copies the log while the box is open. A disconnect made after the box closed would be
    // missing from this copy, though present in the log compared before it.
    closer.whileShown = [&] { callsWhileShown = driverCalls(); };
    press("pbtnCheckConnection", closer);

    QCOMPARE(closer.shown, boxes);
    QCOMPARE(driverCalls(), calls);
    QCOMPARE(callsWhileShown, calls);
    QVERIFY(dialog->isVisible());
    // Comes after the comparisons of calls because it clears the log.
    QVERIFY(!registerConnected());
    QCOMPARE(QSettings().allKeys(), QStringList());
}

void tst_VexaSettingsDialog::checkConnectionRepeats()
{
    QVERIFY(openDialog());
    // Stays unreachable for both presses: equal boxes and equal calls show that the failed first
    // check left nothing behind that changes the second.
    vexa_set_reachable(0);

    BoxCloser closer;
    press("pbtnCheckConnection", closer);
    const QStringList first = driverCalls();
    vexa_clear_call_log();
    press("pbtnCheckConnection", closer);

    QCOMPARE(closer.shown.size(), 2);
    QCOMPARE(closer.shown.at(1), closer.shown.at(0));
    QCOMPARE(driverCalls(), first);
    QCOMPARE(first.last(), "setDeviceEnabled(0)");
}

void tst_VexaSettingsDialog::checkConnectionDisconnectFails_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QList<ShownBox>>("boxes");

    const ShownBox disconnectFailed = critical(checkFailure, "[-11] Ошибка отключения");
    QTest::newRow("after success") << true << QList<ShownBox>{disconnectFailed};
    QTest::newRow("after a failed step")
        << false
        << QList<ShownBox>{
               critical(checkFailure, "[-1] Нет связи с ККТ (ККТ не отвечает на порту COM1)")};
}

// The final disconnect's failure is shown in place of the success; after a failed step the
// first failure is the one shown.
void tst_VexaSettingsDialog::checkConnectionDisconnectFails()
{
    QFETCH(bool, reachable);
    QFETCH(QList<ShownBox>, boxes);

    QVERIFY(openDialog());
    vexa_set_reachable(reachable);
    // The fault is set just before the disconnect. Set in advance, it would already make the
    // connecting call fail, as both go through setDeviceEnabled.
    steered->beforeSetEnabled = [](int enabled) {
        if (!enabled)
            vexa_fail("setDeviceEnabled", -1, -11, "Ошибка отключения", 0, "");
    };

    BoxCloser closer;
    press("pbtnCheckConnection", closer);

    QCOMPARE(closer.shown, boxes);
    QCOMPARE(driverCalls().last(), "setDeviceEnabled(0)");
    QVERIFY(dialog->isVisible());
}

void tst_VexaSettingsDialog::closingAfterCheckConnection_data()
{
    QTest::addColumn<bool>("escapeKey");

    QTest::newRow("Escape key") << true;
    QTest::newRow("close button") << false;
}

// Only Cancel restores: closing the dialog otherwise leaves the values Check connection wrote.
void tst_VexaSettingsDialog::closingAfterCheckConnection()
{
    QFETCH(bool, escapeKey);

    QVERIFY(openDialog());
    selectItemByValue(comboBox("cmbPort"), 4);
    comboBox("cmbProtocol")->setCurrentIndex(1);
    selectItemByValue(comboBox("cmbPortCom0Com"), 9);
    BoxCloser closer;
    press("pbtnCheckConnection", closer);
    vexa_clear_call_log();

    if (escapeKey)
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
    else
        QVERIFY(dialog->close());

    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QVERIFY(!dialog->isVisible());
    QCOMPARE(driverCalls(), QStringList());
    QCOMPARE(QString(vexa_setting("Port")), "4");
    QCOMPARE(QString(vexa_setting("Protocol")), "1");
    QCOMPARE(QSettings().allKeys(), QStringList());
}

void tst_VexaSettingsDialog::requestUnderWay_data()
{
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("cancelEnabled");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QList<ShownBox>>("boxes");
    QTest::addColumn<bool>("closed");

    // Cancel stays enabled during a check, so the user can leave without waiting; while a save or
    // a restore is out it is disabled as well.
    QTest::newRow("check") << "pbtnCheckConnection"
                           << "Проверка соединения…" << true
                           << writeDefaultChoices
            + QStringList{"setDeviceEnabled(1)", "queryDeviceStatus()", "setDeviceEnabled(0)"}
                           << QList<ShownBox>{checkSucceeded} << false;
    QTest::newRow("OK") << "pbtnOK"
                        << "Сохранение настроек…" << false
                        << writeDefaultChoices + QStringList{"getDeviceSettings(256)"}
                        << QList<ShownBox>() << true;
    QTest::newRow("Cancel") << "pbtnCancel"
                            << "Восстановление настроек…" << false << QStringList()
                            << QList<ShownBox>() << true;
}

// A button asks and returns at once: until the answer the dialog takes input, says what is
// under way, and lets no second save or check be asked; the answer then does the rest with the
// choices made when the button was pressed.
void tst_VexaSettingsDialog::requestUnderWay()
{
    QFETCH(QString, pressed);
    QFETCH(QString, state);
    QFETCH(bool, cancelEnabled);
    QFETCH(QStringList, calls);
    QFETCH(QList<ShownBox>, boxes);
    QFETCH(bool, closed);

    QVERIFY(openDialog());
    // Held before the press, so the state between request and answer lasts long enough to be
    // examined.
    requests->hold();
    BoxCloser closer;
    button(qPrintable(pressed))->click();

    QCOMPARE(requests->unanswered(), 1);
    QCOMPARE(requestState(), state);
    QVERIFY(!button("pbtnOK")->isEnabled());
    QVERIFY(!button("pbtnCheckConnection")->isEnabled());
    QCOMPARE(button("pbtnCancel")->isEnabled(), cancelEnabled);
    QCOMPARE(driverCalls(), QStringList());
    // The dialog goes on serving the user meanwhile.
    QTest::keyClick(comboBox("cmbProtocol"), Qt::Key_Down);
    // The choice is now 1, while the expected calls still send protocol 0: the request carries the
    // values from the moment of the press.
    QCOMPARE(comboBox("cmbProtocol")->currentIndex(), 1);
    // Long enough for several rounds of the closer's 5 ms timer, so a box shown too early would be
    // noted.
    QTest::qWait(20);
    QVERIFY(closer.shown.isEmpty());
    QCOMPARE(requestState(), state);

    requests->release();
    QTRY_COMPARE(requests->unanswered(), 0);

    QCOMPARE(closer.shown, boxes);
    // Compares as many calls as the row lists, because reading the document may add more after
    // them.
    QCOMPARE(driverCalls().mid(0, calls.size()), calls);
    QCOMPARE(requestState(), QString());
    QCOMPARE(!dialog->isVisible(), closed);
    QVERIFY(button("pbtnOK")->isEnabled());
    QVERIFY(button("pbtnCheckConnection")->isEnabled());
    QVERIFY(button("pbtnCancel")->isEnabled());
}

void tst_VexaSettingsDialog::staleAnswerIgnored_data()
{
    QTest::addColumn<bool>("earlierRequest");

    QTest::newRow("an earlier request's number") << true;
    QTest::newRow("a number never asked") << false;
}

// Only the answer to the dialog's own request in hand is taken.
void tst_VexaSettingsDialog::staleAnswerIgnored()
{
    QFETCH(bool, earlierRequest);

    QVERIFY(openDialog());
    BoxCloser closer;
    press("pbtnCheckConnection", closer);
    QCOMPARE(closer.shown, QList<ShownBox>({checkSucceeded}));
    // The number of a request already answered, which the dialog once waited for but no longer
    // does.
    const quint32 earlier = requests->lastAsked();

    requests->hold();
    button("pbtnCheckConnection")->click();
    const quint32 stale = earlierRequest ? earlier : requests->lastAsked() + 1;
    // Emitted directly, past the queue: once as a failure and once as a success, since neither
    // kind may open a box or end the wait.
    emit requests->answered(stale, "[-1] Нет связи с ККТ", {});
    emit requests->answered(stale, QString(), {{"document", "<settings/>"}});
    QTest::qWait(20);

    QCOMPARE(closer.shown, QList<ShownBox>({checkSucceeded}));
    QCOMPARE(requestState(), "Проверка соединения…");
    QVERIFY(!button("pbtnOK")->isEnabled());
    QVERIFY(dialog->isVisible());

    requests->release();
    // The genuine answer is still accepted after the stale ones and brings the second success box.
    QTRY_COMPARE(requests->unanswered(), 0);
    QCOMPARE(closer.shown, QList<ShownBox>({checkSucceeded, checkSucceeded}));
    QCOMPARE(requestState(), QString());
    QCOMPARE(QSettings().allKeys(), QStringList());
}

void tst_VexaSettingsDialog::leavingDuringCheck_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("port");

    // The restore runs after the check, so the port returns from 4 to 1. Escape asks for no
    // restore, and the check's 4 stays in the driver.
    QTest::newRow("Cancel") << true << QStringList({"check", "restore"}) << "1";
    QTest::newRow("Escape key") << false << QStringList({"check"}) << "4";
}

// Leaving while a check is out: the check's answer is not shown. Cancel's restore is asked at
// once and carried out after the check; its answer closes the dialog.
void tst_VexaSettingsDialog::leavingDuringCheck()
{
    QFETCH(bool, cancel);
    QFETCH(QStringList, asked);
    QFETCH(QString, port);

    QVERIFY(openDialog());
    selectItemByValue(comboBox("cmbPort"), 4);
    vexa_set_reachable(0);
    requests->hold();
    BoxCloser closer;
    button("pbtnCheckConnection")->click();

    if (cancel) {
        button("pbtnCancel")->click();
        QCOMPARE(requestState(), "Восстановление настроек…");
        QVERIFY(!button("pbtnCancel")->isEnabled());
        QVERIFY(dialog->isVisible());
    } else {
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
    }
    QCOMPARE(requests->askedActions, asked);

    requests->release();
    QTRY_COMPARE(requests->unanswered(), 0);
    QTest::qWait(20);

    QCOMPARE(closer.shown, QList<ShownBox>());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QVERIFY(!dialog->isVisible());
    QCOMPARE(driverCalls().first(), "setDeviceSingleSetting(Port,4)");
    QCOMPARE(QString(vexa_setting("Port")), port);
    QCOMPARE(QSettings().allKeys(), QStringList());
}

QTEST_MAIN(tst_VexaSettingsDialog)
#include "tst_vexasettingsdialog.moc"
