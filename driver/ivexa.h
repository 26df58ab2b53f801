#pragma once

// The register maker's driver interface. A driver library built by another party against
// these declarations must work with the program unchanged: the order of the virtual functions
// is the binary interface, and neither class has a virtual destructor (the driver disposes of
// its objects itself, through ReleaseVexaInterface).

namespace ULMO {
namespace Vexa {

// Driver texts are zero-terminated UTF-16 code units; sizes count code units.
#ifdef _WIN32
using VexaChar = wchar_t;
#else
using VexaChar = char16_t;
#endif
static_assert(sizeof(VexaChar) == 2, "driver texts are 16-bit code units");

class PinPadChannel
{
public:
    virtual int open() = 0;
    virtual int close() = 0;
    virtual int write(const char *data, int size) = 0;
    virtual int read(char *buffer, int size) = 0;

protected:
    ~PinPadChannel() = default;
};

class IVexa
{
public:
    virtual int setDeviceEnabled(int enabled) = 0;
    virtual int getResultCode(int *code) = 0;
    virtual int getResultDescription(VexaChar *buffer, int size) = 0;
    virtual int getDetailCode(int *code) = 0;
    virtual int getDetailDescription(VexaChar *buffer, int size) = 0;
    virtual int getDeviceSettings(VexaChar *buffer, int size) = 0;
    virtual int setDeviceSettings(const VexaChar *settings) = 0;
    virtual int getDeviceSingleSetting(const VexaChar *name, VexaChar *buffer, int size) = 0;
    virtual int setDeviceSingleSetting(const VexaChar *name, const VexaChar *value) = 0;
    virtual int getDeviceSingleSettingMapping(const VexaChar *name, VexaChar *buffer, int size) = 0;
    virtual int applySingleSettings() = 0;
    virtual int queryDeviceStatus() = 0;
    virtual int setPinPadMode(int mode) = 0;
    virtual int getPinPadChannel(PinPadChannel **channel) = 0;

protected:
    ~IVexa() = default;
};

} // namespace Vexa
} // namespace ULMO

// Entry points exported by the driver library (file "vexa" in the program's folder).
extern "C" {
typedef ULMO::Vexa::IVexa *(*CreateVexaInterfaceFunction)(int version);
typedef void (*ReleaseVexaInterfaceFunction)(ULMO::Vexa::IVexa **object);
}

// The program names the two classes without their namespace.
using ULMO::Vexa::IVexa;
using ULMO::Vexa::PinPadChannel;
