#pragma once

// Another program holding a serial port (port_holder), for as long as the object lives or until
// release(); the program's path comes from PORT_HOLDER_PATH.
//
//     PortHolder holder(pair.path("COM7"));        // as a Qt program holds it
//     QVERIFY2(holder.isHolding(), qPrintable(holder.errorString()));
//     ...
//     holder.release();                             // the port is free again

#include <QProcess>
#include <QStringList>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

class PortHolder
{
public:
    enum Kind { QtProgram, ExclusiveMode };

    explicit PortHolder(const QString &device, Kind kind = QtProgram)
    {
#ifdef Q_OS_LINUX
        holder.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
        holder.start(QStringLiteral(PORT_HOLDER_PATH),
                     {kind == QtProgram ? QStringLiteral("qt") : QStringLiteral("exclusive"),
                      device});
        holding = holder.waitForReadyRead(10000)
            && holder.readAllStandardOutput().startsWith("held");
    }
    ~PortHolder() { release(); }

    PortHolder(const PortHolder &) = delete;
    PortHolder &operator=(const PortHolder &) = delete;

    bool isHolding() const { return holding; }
    QString errorString() { return QString::fromLocal8Bit(holder.readAllStandardError()); }

    // Lets the port go and waits for the program to end.
    void release()
    {
        holding = false;
        if (holder.state() == QProcess::NotRunning)
            return;
        holder.closeWriteChannel();
        if (!holder.waitForFinished(5000)) {
            holder.kill();
            holder.waitForFinished(5000);
        }
    }

private:
    QProcess holder;
    bool holding = false;
};
