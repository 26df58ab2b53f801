// Numbers from environment variables, for the stand-ins' switches. Plain C++17, so that the
// 32-bit bank build and the Qt build both include it.
#pragma once

#include <cstdlib>

namespace sim {

// Reads the decimal number at `text` (digits only: no sign, no blank) and moves past it.
// False when `text` does not start with a digit.
inline bool readNumber(const char *&text, long long &value)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    char *end = nullptr;
    value = std::strtoll(text, &end, 10);
    text = end;
    return true;
}

// The variable's value when it is exactly a number in [low, high]; `fallback` when it is unset,
// empty, not a number or out of range.
inline long long environmentNumber(const char *name, long long fallback, long long low,
                                   long long high)
{
    const char *text = std::getenv(name);
    long long value = 0;
    return readNumber(text, value) && !*text && value >= low && value <= high ? value : fallback;
}

} // namespace sim
