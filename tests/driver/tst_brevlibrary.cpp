/*
 * Loads the simulated driver and small fixture libraries through BREVLibrary and checks which
 * entry points it calls, what becomes of the caller's pointer and when the library is unloaded.
 * The simulated driver's call log and count of live objects show what reached it; the fixtures
 * answer through counters resolved by name from the loaded library. The simulator is reset before
 * each test function and data row, whereas the fixtures' counters have no reset. A failed load is
 * judged by its return value and by the messages caught while a handler stands in for the usual
 * one.
 */
#include <brevlibrary.h>
#include <ivexa.h>
#include <vexa_control.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The name carries no prefix or suffix: QLibrary tries the platform's own, so vexa finds
// libvexa.so on Linux, beside the test program.
QString libraryPath(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// A driver object that only the loader fixtures hand out; never called.
IVexa *const unusedObject = reinterpret_cast<IVexa *>(quintptr(0x1000));

// resolve() gives an untyped address and the cast checks nothing, so Function must match the
// export's real signature.
template <class Function>
Function fixtureFunction(QLibrary &library, const char *name)
{
    const auto function = reinterpret_cast<Function>(library.resolve(name));
    if (!function)
        qFatal("the loader fixture lacks %s", name);
    return function;
}

int fixtureCount(QLibrary &library, const char *name)
{
    return fixtureFunction<int (*)()>(library, name)();
}

struct LoggedMessage
{
    QtMsgType type;
    QString text;
};
// Global because a Qt message handler is a plain function that carries no context of its own.
QList<LoggedMessage> loggedMessages;

void recordMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    loggedMessages.append({type, text});
}

} // namespace

class tst_BREVLibrary : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void exportNames_data();
    void exportNames();
    void partialLibrary_data();
    void partialLibrary();
    void releaseClearsCallersPointer();
    void loadFailure_data();
    void loadFailure();
    void neverLoaded();
    void destructorUnloads();
};

void tst_BREVLibrary::init()
{
    vexa_reset();
}

void tst_BREVLibrary::exportNames_data()
{
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<bool>("found");

    QTest::newRow("Vexa") << QStringLiteral("Vexa") << true;
    QTest::newRow("lower case") << QStringLiteral("vexa") << false;
    QTest::newRow("upper case") << QStringLiteral("VEXA") << false;
    QTest::newRow("with suffix") << QStringLiteral("VexaInterface") << false;
    QTest::newRow("empty") << QString() << false;
}

// The interface name alone selects the entry points; the simulated driver exports
// CreateVexaInterface and ReleaseVexaInterface and nothing close to them.
void tst_BREVLibrary::exportNames()
{
    QFETCH(QString, interfaceName);
    QFETCH(bool, found);

    BREVLibrary<IVexa> loader(libraryPath(QStringLiteral("vexa")), interfaceName);
    QCOMPARE(loader.loadHints(), QLibrary::LoadHints(QLibrary::ResolveAllSymbolsHint));
    QCOMPARE(loader.loadLibrary(), found);

    // In the rows without entry points this call and the release below must do nothing, not call
    // through a null pointer; the empty log shows it.
    IVexa *object = loader.createInterface(14);
    QCOMPARE(object != nullptr, found);
    QCOMPARE(vexa_interface_alive(), found ? 1 : 0);
    QCOMPARE(vexa_call_log(), found ? "CreateVexaInterface(14)\n" : "");

    loader.releaseInterface(object);
    QCOMPARE(object, nullptr);
    QCOMPARE(vexa_interface_alive(), 0);
    QCOMPARE(vexa_call_log(), found ? "CreateVexaInterface(14)\nReleaseVexaInterface()\n" : "");
}

void tst_BREVLibrary::partialLibrary_data()
{
    QTest::addColumn<QString>("library");

    QTest::newRow("factory only") << QStringLiteral("loaderfixture_createonly");
    QTest::newRow("release function only") << QStringLiteral("loaderfixture_releaseonly");
}

// A library that lacks either entry point stays loaded but is never called into.
void tst_BREVLibrary::partialLibrary()
{
    QFETCH(QString, library);

    BREVLibrary<IVexa> loader(libraryPath(library), QStringLiteral("Vexa"));
    QVERIFY(!loader.loadLibrary());
    // False from loadLibrary covers missing names too, so it does not mean that nothing is loaded;
    // the counters below need the library in memory.
    QVERIFY2(loader.isLoaded(), qPrintable(loader.errorString()));

    QCOMPARE(loader.createInterface(14), nullptr);
    // Starts non-null so that the clearing shows. The release-only fixture does export the
    // function, yet its counter must stay at 0.
    IVexa *object = unusedObject;
    loader.releaseInterface(object);
    QCOMPARE(object, nullptr);

    QCOMPARE(fixtureCount(loader, "fixtureCreateCalls"), 0);
    QCOMPARE(fixtureCount(loader, "fixtureReleaseCalls"), 0);
}

void tst_BREVLibrary::releaseClearsCallersPointer()
{
    BREVLibrary<IVexa> loader(libraryPath(QStringLiteral("loaderfixture_full")),
                              QStringLiteral("Vexa"));
    QVERIFY2(loader.loadLibrary(), qPrintable(loader.errorString()));

    IVexa *object = loader.createInterface(14);
    // A copy, because the release sets object to null; fixtureReleased must then return this same
    // address, which shows that the function got it before the clearing.
    IVexa *const created = object;
    QVERIFY(created);
    QCOMPARE(fixtureCount(loader, "fixtureCreateVersion"), 14);

    // The fixture's release function leaves the pointer alone: the loader clears it.
    loader.releaseInterface(object);
    QCOMPARE(object, nullptr);
    QCOMPARE(fixtureCount(loader, "fixtureReleaseCalls"), 1);
    QCOMPARE(fixtureFunction<IVexa *(*)()>(loader, "fixtureReleased")(), created);
}

void tst_BREVLibrary::loadFailure_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("fileExists");

    QTest::newRow("missing file") << QStringLiteral("drivers") << false;
    QTest::newRow("not a library") << QStringLiteral("drivers") << true;
    // The path goes into the message as it is, even when it looks like a placeholder.
    QTest::newRow("placeholder in the path") << QStringLiteral("drivers %1 %2") << false;
}

// A failed load says so in exactly one debug message, in the shape a debug stream gives a
// string, and leaves a loader that calls nothing.
void tst_BREVLibrary::loadFailure()
{
    QFETCH(QString, folder);
    QFETCH(bool, fileExists);

    const QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(folder));
    const QString path = dir.filePath(folder + QLatin1String("/vexa"));
    if (fileExists) {
        // The name QLibrary derives from path on Linux, so the load meets a real file with the
        // wrong content.
        QFile file(dir.filePath(folder + QLatin1String("/libvexa.so")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a shared library\n");
    }

    BREVLibrary<IVexa> loader(path, QStringLiteral("Vexa"));
    loggedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    const bool loaded = loader.loadLibrary();
    // Put back before the first check: a failing QVERIFY returns at once and would leave
    // recordMessage installed for later tests.
    qInstallMessageHandler(previous);

    QVERIFY(!loaded);
    QVERIFY(!loader.isLoaded());
    QCOMPARE(loader.fileName(), path);
    QVERIFY(!loader.errorString().isEmpty());
    QCOMPARE(loggedMessages.size(), 1);
    QCOMPARE(loggedMessages.first().type, QtDebugMsg);
    // The quotes and the trailing space belong to the text expected; the path appears as given,
    // without the lib prefix or .so.
    QCOMPARE(loggedMessages.first().text,
             QLatin1String("\"<") + path + QLatin1String("> load error [") + loader.errorString()
                 + QLatin1String("]\" "));

    QCOMPARE(loader.createInterface(14), nullptr);
    IVexa *object = unusedObject;
    loader.releaseInterface(object);
    QCOMPARE(object, nullptr);
}

void tst_BREVLibrary::neverLoaded()
{
    auto loader = std::make_unique<BREVLibrary<IVexa>>(libraryPath(QStringLiteral("vexa")),
                                                       QStringLiteral("Vexa"));
    QCOMPARE(loader->createInterface(14), nullptr);
    IVexa *object = unusedObject;
    loader->releaseInterface(object);
    QCOMPARE(object, nullptr);
    // Destroyed before the log is read, so that a call made by the destructor would show as well.
    loader.reset();
    QCOMPARE(vexa_call_log(), "");
}

void tst_BREVLibrary::destructorUnloads()
{
    const QString path = libraryPath(QStringLiteral("loaderfixture_full"));
    auto loader = std::make_unique<BREVLibrary<IVexa>>(path, QStringLiteral("Vexa"));
    QVERIFY2(loader->loadLibrary(), qPrintable(loader->errorString()));

    // Qt shares one handle per file, so another QLibrary on the path sees whether it is loaded.
    const QLibrary probe(path);
    QVERIFY(probe.isLoaded());
    loader.reset();
    // Holds only when no other loader still has the file loaded, those of earlier tests included.
    QVERIFY(!probe.isLoaded());
}

QTEST_GUILESS_MAIN(tst_BREVLibrary)
#include "tst_brevlibrary.moc"
