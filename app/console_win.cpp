#include "console.h"

#include <cstdio>

#include <io.h>
#include <windows.h>

namespace {

bool given(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// A stream the program was started without, bound to the console attached to.
void bindToConsole(FILE *stream, DWORD which)
{
    if (given(which))
        return;
    if (std::freopen("CONOUT$", "w", stream))
        ::SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

} // namespace

bool Console::attach()
{
    static const bool attached = [] {
        const bool output = given(STD_OUTPUT_HANDLE);
        // Redirected to a file or a pipe (a script, a service's log): those are the lines' place.
        if (output && given(STD_ERROR_HANDLE))
            return true;
        // Denied: attached to a console already.
        if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED)
            return output;
        bindToConsole(stdout, STD_OUTPUT_HANDLE);
        bindToConsole(stderr, STD_ERROR_HANDLE);
        return true;
    }();
    return attached;
}

void Console::print(Stream stream, const QString &text)
{
    FILE *file = stream == Output ? stdout : stderr;
    // Without a handle (started with none, nothing attached) the line goes nowhere.
    const int descriptor = _fileno(file);
    if (descriptor < 0)
        return;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE)
        return;
    const QString line = text + QLatin1Char('\n');
    fflush(file);
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        // The console's code page (866 for Russian) is not the program's (1251): characters as
        // they are.
        DWORD written = 0;
        ::WriteConsoleW(handle, line.utf16(), DWORD(line.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
    fflush(file);
}
