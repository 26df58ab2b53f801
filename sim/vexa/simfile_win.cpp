#include "simfile.h"

#include <QString>

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// The driver's paths come from its environment, in the local code page.
std::wstring widePath(const QByteArray &path)
{
    return QString::fromLocal8Bit(path).toStdWString();
}

// errno set as the C library sets it; false.
bool failWith(int error)
{
    errno = error;
    return false;
}

} // namespace

int simOpen(const QByteArray &path, SimOpen how)
{
    // Handles, not the C library's own opening, for what it cannot say: appending in one step
    // (FILE_APPEND_DATA alone), so that lines of several processes never cut into each other;
    // sharing that lets the test read, rename and remove the files while they are open.
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_ALWAYS;
    int flags = _O_BINARY | _O_NOINHERIT;
    switch (how) {
    case SimOpen::Read:
        access = GENERIC_READ;
        disposition = OPEN_EXISTING;
        flags |= _O_RDONLY;
        break;
    case SimOpen::Append:
        access = FILE_APPEND_DATA | SYNCHRONIZE;
        flags |= _O_WRONLY;
        break;
    case SimOpen::Replace:
        access = GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        flags |= _O_WRONLY;
        break;
    case SimOpen::Lock:
        flags |= _O_RDWR;
        break;
    case SimOpen::Device:
        disposition = OPEN_EXISTING;
        flags |= _O_RDWR;
        break;
    }
    const HANDLE handle
        = ::CreateFileW(widePath(path).c_str(), access,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        failWith(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES);
        return -1;
    }
    if (how == SimOpen::Device) {
        // A port's reads return at once with what is there, as a non-blocking terminal's do.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        ::SetCommTimeouts(handle, &timeouts);
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0)
        ::CloseHandle(handle);
    return fd;
}

long simRead(int fd, void *buffer, std::size_t size)
{
    return ::_read(fd, buffer, unsigned(size));
}

long simWrite(int fd, const void *data, std::size_t size)
{
    return ::_write(fd, data, unsigned(size));
}

bool simAppend(int fd, const void *data, std::size_t size)
{
    // Windows appends a write to an append-only handle whole; Wine finds the end and writes
    // there in two steps, so two processes' lines overwrite each other. The appenders take
    // turns on a byte range past any end the file reaches.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED turn{};
    turn.Offset = 0;
    turn.OffsetHigh = 0x7fffffff;
    const bool locked = handle != INVALID_HANDLE_VALUE
        && ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn);
    const bool written = ::_write(fd, data, unsigned(size)) == int(size);
    if (locked)
        ::UnlockFileEx(handle, 0, 1, 0, &turn);
    return written;
}

void simClose(int fd)
{
    ::_close(fd);
}

bool simWaitWritable(int, int)
{
    // Writes to a handle opened as above wait until they are done: none takes nothing.
    return false;
}

bool simLockAlone(int fd)
{
    OVERLAPPED whole{};
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE
        || !::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                         &whole))
        return failWith(EWOULDBLOCK);
    return true;
}

bool simExists(const QByteArray &path)
{
    return ::GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool simRemove(const QByteArray &path)
{
    if (::DeleteFileW(widePath(path).c_str()))
        return true;
    return failWith(EACCES);
}

bool simReplace(const QByteArray &from, const QByteArray &to)
{
    if (::MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    return failWith(EACCES);
}
