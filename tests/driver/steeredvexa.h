#pragma once

// A driver object for tests that passes every call on to another one (the simulated driver's),
// and lets a test steer the simulated driver in the middle of a sequence of calls: its hook runs
// before each setDeviceEnabled, with the value asked. A disconnect that fails after a connect
// that went is made so, for instance.

#include <ivexa.h>

#include <functional>

class SteeredVexa : public IVexa
{
public:
    explicit SteeredVexa(IVexa *device)
        : device(device)
    {
    }

    std::function<void(int enabled)> beforeSetEnabled;

    int setDeviceEnabled(int enabled) override
    {
        if (beforeSetEnabled)
            beforeSetEnabled(enabled);
        return device->setDeviceEnabled(enabled);
    }
    int getResultCode(int *code) override { return device->getResultCode(code); }
    int getResultDescription(ULMO::Vexa::VexaChar *buffer, int size) override
    {
        return device->getResultDescription(buffer, size);
    }
    int getDetailCode(int *code) override { return device->getDetailCode(code); }
    int getDetailDescription(ULMO::Vexa::VexaChar *buffer, int size) override
    {
        return device->getDetailDescription(buffer, size);
    }
    int getDeviceSettings(ULMO::Vexa::VexaChar *buffer, int size) override
    {
        return device->getDeviceSettings(buffer, size);
    }
    int setDeviceSettings(const ULMO::Vexa::VexaChar *settings) override
    {
        return device->setDeviceSettings(settings);
    }
    int getDeviceSingleSetting(const ULMO::Vexa::VexaChar *name, ULMO::Vexa::VexaChar *buffer,
                               int size) override
    {
        return device->getDeviceSingleSetting(name, buffer, size);
    }
    int setDeviceSingleSetting(const ULMO::Vexa::VexaChar *name,
                               const ULMO::Vexa::VexaChar *value) override
    {
        return device->setDeviceSingleSetting(name, value);
    }
    int getDeviceSingleSettingMapping(const ULMO::Vexa::VexaChar *name,
                                      ULMO::Vexa::VexaChar *buffer, int size) override
    {
        return device->getDeviceSingleSettingMapping(name, buffer, size);
    }
    int applySingleSettings() override { return device->applySingleSettings(); }
    int queryDeviceStatus() override { return device->queryDeviceStatus(); }
    int setPinPadMode(int mode) override { return device->setPinPadMode(mode); }
    int getPinPadChannel(PinPadChannel **channel) override
    {
        return device->getPinPadChannel(channel);
    }

private:
    IVexa *device;
};
