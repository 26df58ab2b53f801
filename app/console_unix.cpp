#include "console.h"

#include <cstdio>

bool Console::attach()
{
    // A process here has its standard streams from whoever started it.
    return true;
}

void Console::print(Stream stream, const QString &text)
{
    FILE *file = stream == Output ? stdout : stderr;
    fprintf(file, "%s\n", qPrintable(text));
    fflush(file);
}
