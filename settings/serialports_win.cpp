/*
 * Reads the values of the registry's serial port key into rows and lets portTableFromRows build
 * the table from them. The largest name and data sizes are asked for first, so one pair of buffers
 * serves the whole loop. A key that cannot be opened or queried gives an empty table.
 */
#include "serialports.h"

#include <windows.h>

#include <vector>

static_assert(SerialPortTextType == REG_SZ, "rows carry the registry's own value types");

namespace {

// The text of a registry value's data: up to its first null, never past its size.
QString dataText(const std::vector<wchar_t> &data, DWORD bytes)
{
    const qsizetype units = qMin<qsizetype>(bytes / sizeof(wchar_t), data.size());
    QString text = QString::fromWCharArray(data.data(), units);
    const qsizetype end = text.indexOf(QChar(0));
    return end < 0 ? text : text.left(end);
}

} // namespace

PortTable enumerateSerialPorts()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM\\", 0, KEY_QUERY_VALUE,
                      &key)
        != ERROR_SUCCESS)
        return {};

    DWORD valueCount = 0;
    DWORD maxNameLength = 0;
    DWORD maxDataBytes = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount,
                         &maxNameLength, &maxDataBytes, nullptr, nullptr)
        != ERROR_SUCCESS) {
        RegCloseKey(key);
        return {};
    }

    // The reported length leaves out the terminating null, which RegEnumValueW needs room for.
    std::vector<wchar_t> name(maxNameLength + 1);
    std::vector<wchar_t> data(maxDataBytes / sizeof(wchar_t) + 1);
    QList<SerialPortRow> rows;
    for (DWORD index = 0; index < valueCount; ++index) {
        // Both sizes go in as capacities and come back as lengths used, so they are set afresh for
        // each value.
        DWORD nameLength = DWORD(name.size());
        DWORD dataBytes = DWORD(data.size() * sizeof(wchar_t));
        DWORD type = 0;
        // A value that cannot be read is skipped and the others are still listed.
        if (RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                          reinterpret_cast<LPBYTE>(data.data()), &dataBytes)
            != ERROR_SUCCESS)
            continue;
        rows.append({QString::fromWCharArray(name.data(), nameLength), quint32(type),
                     dataText(data, dataBytes)});
    }
    RegCloseKey(key);
    return portTableFromRows(rows);
}
