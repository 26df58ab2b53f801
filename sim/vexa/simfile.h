#ifndef SIMFILE_H
#define SIMFILE_H

// The files of the simulated driver, reached with plain system calls: the remote control's
// watcher may still look once while the process ends, after Qt's own statics are gone.
// Descriptors are the C library's; read, write and close them with simRead, simWrite and
// simClose. A failure returns -1 (or false) with errno set. Platform code: simfile_unix.cpp,
// simfile_win.cpp.

#include <QByteArray>

#include <cstddef>

enum class SimOpen {
    Read,    // an existing file, for reading
    Append,  // created owner-only when missing; every write goes whole to the end
    Replace, // created owner-only when missing, emptied when there
    Lock,    // created owner-only when missing, for simLockAlone
    Device,  // an existing terminal or port, raw, never blocking a read
};

int simOpen(const QByteArray &path, SimOpen how);
long simRead(int fd, void *buffer, std::size_t size);
long simWrite(int fd, const void *data, std::size_t size);
void simClose(int fd);
// Writes all of `data` at the end of a file opened with SimOpen::Append, in one piece however
// many processes append to it at once.
bool simAppend(int fd, const void *data, std::size_t size);
// Waits up to `milliseconds` until a device that took nothing can take bytes again.
bool simWaitWritable(int fd, int milliseconds);
// Takes an exclusive lock on the file, without waiting; it lasts until the descriptor closes.
bool simLockAlone(int fd);
// Whether anything is at `path`.
bool simExists(const QByteArray &path);
// Removes the file at `path`.
bool simRemove(const QByteArray &path);
// Renames `from` to `to`, replacing `to` in one step.
bool simReplace(const QByteArray &from, const QByteArray &to);

#endif
