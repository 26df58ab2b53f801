#pragma once

#include <QDebug>
#include <QLibrary>
#include <QString>

// Loads the register maker's driver library by path and hands out the driver object of class T
// through the library's two exports, "Create<name>Interface" and "Release<name>Interface".
template <class T>
class BREVLibrary : public QLibrary
{
public:
    using CreateFunction = T *(*)(int version);
    using ReleaseFunction = void (*)(T **object);

    BREVLibrary(const QString &fileName, const QString &interfaceName)
        : QLibrary(fileName)
        , createName(QLatin1String("Create") + interfaceName + QLatin1String("Interface"))
        , releaseName(QLatin1String("Release") + interfaceName + QLatin1String("Interface"))
    {
        setLoadHints(QLibrary::ResolveAllSymbolsHint);
    }

    ~BREVLibrary() override { unload(); }

    bool loadLibrary()
    {
        if (!load()) {
            // One pass, so that a path that looks like a placeholder stays as it is.
            const QString text
                = QLibrary::tr("<%1> load error [%2]").arg(fileName(), errorString());
            // The shape a debug stream gives a string: quoted, with one space after it.
            qDebug().noquote().nospace() << '"' << text << "\" ";
            return false;
        }
        if (!isLoaded())
            return false;
        createFunction
            = reinterpret_cast<CreateFunction>(resolve(createName.toLatin1().constData()));
        releaseFunction
            = reinterpret_cast<ReleaseFunction>(resolve(releaseName.toLatin1().constData()));
        return createFunction && releaseFunction;
    }

    T *createInterface(int version) { return usable() ? createFunction(version) : nullptr; }

    // The library may clear the caller's pointer itself; it is null afterwards in any case.
    void releaseInterface(T *&object)
    {
        if (usable())
            releaseFunction(&object);
        object = nullptr;
    }

private:
    // A library that lacks either export is not used at all.
    bool usable() const { return isLoaded() && releaseFunction && createFunction; }

    CreateFunction createFunction = nullptr;
    ReleaseFunction releaseFunction = nullptr;
    QString createName;
    QString releaseName;
};
