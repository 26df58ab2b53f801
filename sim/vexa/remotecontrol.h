#pragma once

// The simulated driver's remote control: commands that a test program in another process
// writes into the folder named by KOVREL_SIM_CONTROL, applied here in their order by calling
// the control functions themselves. The folder's layout and the command syntax are described
// in vexa_control.h.

#include <QByteArray>
#include <QMutex>

#include <atomic>
#include <thread>

class RemoteControl
{
public:
    RemoteControl() = default;
    ~RemoteControl();
    RemoteControl(const RemoteControl &) = delete;
    RemoteControl &operator=(const RemoteControl &) = delete;

    // The folder to follow (empty: none), from the environment at load and at every reset. It
    // only records the folder, so that it may be called with the driver's lock held and from
    // a command being applied; the next take() follows it.
    void configure(const QByteArray &folder);

    // Applies the commands waiting in the folder, oldest first, and answers the questions
    // among them. Every driver call begins with it; a watcher thread calls it in between.
    void take();

private:
    bool follow();
    void leave();
    void perform(quint64 sequence, const QByteArray &line);
    QByteArray path(const char *name, quint64 sequence = 0) const;
    void watch();

    QMutex configuring; // guards `wanted`
    QByteArray wanted;
    std::atomic<bool> named{false}; // a folder was named once: from then on take() looks

    QMutex applying; // one take() at a time, so that commands apply once and in order
    QByteArray folder; // the one configured
    int lockFd = -1; // its "lock" file, locked while this driver follows the folder
    bool following = false;
    bool toldWhy = false; // why it cannot follow the folder, said once
    quint64 applied = 0; // the newest command applied from it

    std::thread watcher;
    std::atomic<bool> stopping{false};
};
