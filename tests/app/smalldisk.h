#pragma once

// While it lives, a disk of `bytes` (a tmpfs) is mounted on a folder, to be filled up: a write
// that passes its room is cut short there and the next one fails ("No space left on device"), as
// on a real disk. Mounting needs the superuser; isMounted() says whether it was done. The mount
// is made in a mount namespace of the calling thread's own, so nobody else sees it and it goes
// with the process, however the test ends.
//
//     SmallDisk disk(path, 64 * 1024);
//     if (!disk.isMounted())
//         QSKIP("...");
//     ... // what the thread writes under path fills the disk

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sched.h>
#include <sys/mount.h>

class SmallDisk
{
public:
    SmallDisk(const QString &folder, qint64 bytes)
        : path(QFile::encodeName(folder))
    {
        const QByteArray options = "size=" + QByteArray::number(bytes);
        // Private first: a shared root would hand the mount on to the namespace left behind.
        mounted = ::unshare(CLONE_NEWNS) == 0
            && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && ::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                       options.constData())
                == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(path.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return mounted; }

private:
    QByteArray path;
    bool mounted = false;
};
