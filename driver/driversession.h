#pragma once

#include "brevlibrary.h"
#include "callwatch.h"
#include "ivexa.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

class QSettings;
class QUlmoVexa;

// The program's folder followed by the native directory separator.
QString programFolder();

// The settings store named `name` (a QSettings native-format name, as QSettings::fileName()
// gives it); the application's own for an empty name. The relay host is told its window's.
std::unique_ptr<QSettings> openSettingsStore(const QString &name);

// The register driver of one process, from loading to unloading: the library from the program's
// folder, the driver object of the interface version the program is written for, and its
// bring-up with the saved settings. A process holds one, and keeps it longer than anything
// that calls the driver through vexa().
//
//     DriverSession driver;
//     if (!driver.load())
//         fail(driver.loadFailureText());
//     const QString failure = driver.bringUp(settings);   // null when every step went
//     RelayControl relay(driver.vexa());
class DriverSession
{
    Q_DECLARE_TR_FUNCTIONS(DriverSession)

public:
    // The driver interface version the program is written for.
    static constexpr int interfaceVersion = 14;

    DriverSession();
    // Releases the driver object and unloads the library.
    ~DriverSession();

    DriverSession(const DriverSession &) = delete;
    DriverSession &operator=(const DriverSession &) = delete;

    // Loads the library and creates the driver object; false when the library cannot be used.
    // A library that gives no driver object still loads: vexa() then refuses every call.
    bool load();
    // Why load() failed, for the user.
    QString loadFailureText() const;

    // Hands the driver the settings document saved in `settings`, the program's folder as its
    // search folder, and applies them. Each step is made whatever the others do; the first
    // failure's text is returned, a null text when there was none.
    QString bringUp(const QSettings &settings);

    // Every call made through it, or through a channel it hands out, is timed by calls().
    QUlmoVexa *vexa() const { return wrapper.get(); }
    CallWatch &calls() { return watch; }

private:
    BREVLibrary<IVexa> library;
    IVexa *object = nullptr;
    CallWatch watch;
    std::unique_ptr<QUlmoVexa> wrapper;
};
