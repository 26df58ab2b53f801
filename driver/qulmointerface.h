#pragma once

#include "exception.h"
#include "ivexa.h"

#include <QObject>
#include <QString>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

// A text as the driver takes it: UTF-16 code units, zero-terminated (c_str()).
using DriverText = std::basic_string<ULMO::Vexa::VexaChar>;

inline DriverText toDriverText(const QString &text)
{
    return DriverText(reinterpret_cast<const ULMO::Vexa::VexaChar *>(text.utf16()), text.size());
}

// The text in a driver buffer up to its first zero unit, and never beyond the buffer's end.
inline QString fromDriverText(const ULMO::Vexa::VexaChar *buffer, int size)
{
    const int length = int(std::find(buffer, buffer + size, ULMO::Vexa::VexaChar(0)) - buffer);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), length);
}

// Calls a driver object of class T: refuses to work without one, turns a failed call into an
// Exception carrying the driver's codes and texts, and reads texts out of the driver's buffers.
// The driver object is not owned.
template <class T>
class QUlmoInterface
{
public:
    using Getter = int (T::*)(ULMO::Vexa::VexaChar *buffer, int size);

    explicit QUlmoInterface(T *device = nullptr)
        : m_device(device)
    {
    }
    virtual ~QUlmoInterface() = default;

    T *device() const
    {
        if (!m_device)
            throw DeviceNotFoundException();
        return m_device;
    }

    void setDevice(T *device) { m_device = device; }

    // Initial size, in code units, of the buffers texts are read into.
    virtual int bufferSize() const { return 1024; }

    int checkResult(int result) const
    {
        if (result >= 0)
            return result;
        int code = 0;
        device()->getResultCode(&code);
        // A negative result without a result code is not a failure.
        if (code == 0)
            return result;
        // Filled in one pass: the driver's texts may themselves contain "%1".
        const QString text = QObject::tr("[%1] %2").arg(QString::number(code),
                                                        getString(&T::getResultDescription));
        QString detail;
        int detailCode = 0;
        device()->getDetailCode(&detailCode);
        if (detailCode != 0)
            detail = QObject::tr("%1").arg(getString(&T::getDetailDescription));
        if (!detail.isEmpty())
            throw Exception(QObject::tr("%1 (%2)").arg(text, detail));
        throw Exception(text);
    }

    QString getString(Getter getter) const
    {
        return readText([&](ULMO::Vexa::VexaChar *buffer, int size) {
            return (device()->*getter)(buffer, size);
        });
    }

    QString getSingleSetting(const QString &name) const
    {
        const DriverText driverName = toDriverText(name);
        return readText([&](ULMO::Vexa::VexaChar *buffer, int size) {
            return device()->getDeviceSingleSetting(driverName.c_str(), buffer, size);
        });
    }

    QString getSingleSettingMapping(const QString &name) const
    {
        const DriverText driverName = toDriverText(name);
        return readText([&](ULMO::Vexa::VexaChar *buffer, int size) {
            return device()->getDeviceSingleSettingMapping(driverName.c_str(), buffer, size);
        });
    }

    void setSingleSetting(const QString &name, const QString &value) const
    {
        const DriverText driverName = toDriverText(name);
        const DriverText driverValue = toDriverText(value);
        checkResult(device()->setDeviceSingleSetting(driverName.c_str(), driverValue.c_str()));
    }

    void setSingleSetting(const QString &name, int value) const
    {
        setSingleSetting(name, QString::number(value));
    }

private:
    // The longest text taken from the driver: its buffer, terminating zero included, must
    // have a size in bytes that an int holds, so that no size derived from it overflows.
    static constexpr int maxTextLength = INT_MAX / int(sizeof(ULMO::Vexa::VexaChar)) - 1;

    // A getter returns the text's length: above the size offered, it is asked once more with
    // room for all of it; below 1, there is no text.
    template <class Call>
    QString readText(Call call) const
    {
        const int size = bufferSize();
        std::vector<ULMO::Vexa::VexaChar> buffer(size);
        const int length = call(buffer.data(), size);
        if (length < 1)
            return QString();
        if (length > size) {
            if (length > maxTextLength)
                throw Exception(
                    QObject::tr("Драйвер сообщил недопустимую длину текста: %1").arg(length));
            buffer.assign(size_t(length) + 1, 0);
            call(buffer.data(), length + 1);
        }
        return fromDriverText(buffer.data(), int(buffer.size()));
    }

    T *m_device;
};
