#include "driversession.h"

#include "exception.h"
#include "qulmovexa.h"

#include <QDir>
#include <QSettings>

QString programFolder()
{
    static QString folder;
    if (QCoreApplication::instance())
        folder = QCoreApplication::applicationDirPath() + QDir::separator();
    return folder;
}

std::unique_ptr<QSettings> openSettingsStore(const QString &name)
{
    return name.isEmpty() ? std::make_unique<QSettings>()
                          : std::make_unique<QSettings>(name, QSettings::NativeFormat);
}

DriverSession::DriverSession()
    : library(programFolder() + QStringLiteral("/vexa"), QStringLiteral("Vexa"))
    , wrapper(std::make_unique<QUlmoVexa>())
{
}

DriverSession::~DriverSession()
{
    if (object) {
        const CallWatch::Mark mark(watch, "ReleaseVexaInterface");
        library.releaseInterface(object);
    }
    // The library is unloaded by its loader, last.
}

bool DriverSession::load()
{
    {
        // The library's own start-up code runs as it loads.
        const CallWatch::Mark mark(watch, "loadLibrary");
        if (!library.loadLibrary())
            return false;
    }
    {
        const CallWatch::Mark mark(watch, "CreateVexaInterface");
        object = library.createInterface(interfaceVersion);
    }
    wrapper->setDevice(watch.watch(object));
    return true;
}

QString DriverSession::loadFailureText() const
{
    return tr("Ошибка загрузки библиотеки %1\n%2").arg(library.fileName(), library.errorString());
}

QString DriverSession::bringUp(const QSettings &settings)
{
    // A driver that refuses a step, or no driver object at all, must not keep the program from
    // coming up, nor the other steps from being made.
    QString firstFailure;
    keepFirstFailure(firstFailure, [&] {
        const QString saved
            = settings.value(QStringLiteral("BREV9/Settings"), QVariant()).toString();
        if (!saved.isEmpty())
            wrapper->checkResult(
                wrapper->device()->setDeviceSettings(toDriverText(saved).c_str()));
    });
    keepFirstFailure(firstFailure, [this] {
        wrapper->checkResult(wrapper->device()->setDeviceSingleSetting(
            toDriverText(QStringLiteral("SearchDir")).c_str(),
            toDriverText(programFolder()).c_str()));
    });
    keepFirstFailure(firstFailure,
                     [this] { wrapper->checkResult(wrapper->device()->applySingleSettings()); });
    return firstFailure;
}
