// Reads any text as a settings document. Besides crashes it checks that what the class writes
// reads back to the same document.
#include "qulmosettings.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    QUlmoSettings settings;
    settings.fromString(input);
    const QString written = settings.toString();

    QUlmoSettings again;
    again.fromString(written);
    if (again.toString() != written)
        std::abort();
    return 0;
}
