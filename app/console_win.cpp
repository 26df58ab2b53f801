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

// A file or a pipe, not a console's handle handed down.
bool redirected(DWORD which)
{
    const DWORD type = given(which) ? ::GetFileType(::GetStdHandle(which)) : FILE_TYPE_UNKNOWN;
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

// A stream the program was started without, bound to the console attached to; CONOUT$ opens
// only when there is one.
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
        // Redirected (a script, a service's log): those are the lines' place.
        if (redirected(STD_OUTPUT_HANDLE) && redirected(STD_ERROR_HANDLE))
            return true;
        // A GUI program shares its parent's console only once it asks; this fails when the
        // program has one already (Wine hands it down) or the parent has none (a shortcut).
        ::AttachConsole(ATTACH_PARENT_PROCESS);
        bindToConsole(stdout, STD_OUTPUT_HANDLE);
        bindToConsole(stderr, STD_ERROR_HANDLE);
        return given(STD_OUTPUT_HANDLE);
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
