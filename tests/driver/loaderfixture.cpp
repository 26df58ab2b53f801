// A driver library for the loader's tests. The build chooses which of the two entry points it
// exports; both count their calls, and the release function leaves the caller's pointer alone.

#include <ivexa.h>

#include <QtGlobal>

namespace {
int createCalls = 0;
int createVersion = 0;
int releaseCalls = 0;
IVexa *released = nullptr;
} // namespace

extern "C" {

#ifdef FIXTURE_CREATE
static int driverObject = 0; // stands for a driver object; the loader never calls into it

Q_DECL_EXPORT IVexa *CreateVexaInterface(int version)
{
    ++createCalls;
    createVersion = version;
    return reinterpret_cast<IVexa *>(&driverObject);
}
#endif

#ifdef FIXTURE_RELEASE
Q_DECL_EXPORT void ReleaseVexaInterface(IVexa **object)
{
    ++releaseCalls;
    released = *object;
}
#endif

Q_DECL_EXPORT int fixtureCreateCalls()
{
    return createCalls;
}
Q_DECL_EXPORT int fixtureCreateVersion()
{
    return createVersion;
}
Q_DECL_EXPORT int fixtureReleaseCalls()
{
    return releaseCalls;
}
Q_DECL_EXPORT IVexa *fixtureReleased()
{
    return released;
}
}
