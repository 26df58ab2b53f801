#include "trafficlog.h"

#include <algorithm>
#include <utility>

#include "portreader.h"
#include "relaycontrol.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {
// Lines wait at most this long before they are written.
constexpr int flushIntervalMs = 1000;
// A burst of traffic is written at once past this much, so memory stays small.
constexpr qsizetype pendingCap = 256 * 1024;

// "02 0A FF\n" for three bytes. Most of the file is this, built on the relay's thread, so it
// is made in one pass.
QByteArray hexLine(const QByteArray &block)
{
    static const char digits[] = "0123456789ABCDEF";
    if (block.isEmpty())
        return QByteArrayLiteral("\n");
    QByteArray text(block.size() * 3, ' ');
    char *out = text.data();
    for (const char byte : block) {
        *out++ = digits[uchar(byte) >> 4];
        *out++ = digits[uchar(byte) & 0xF];
        ++out;
    }
    text.back() = '\n';
    return text;
}

} // namespace

TrafficLog::TrafficLog(const QString &folder, qint64 sizeLimit, QObject *parent)
    : QObject(parent)
    , folder(QDir(folder).absolutePath())
    , sizeLimit(sizeLimit)
{
    flushTimer.setSingleShot(true);
    flushTimer.setInterval(flushIntervalMs);
    connect(&flushTimer, &QTimer::timeout, this, &TrafficLog::flush);
    // Open now, so that a file left by an earlier run counts towards the limit.
    openFile();
    // Marks each run in the file.
    writeLine(tr("Журнал начат: %1 %2")
                  .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion()));
}

TrafficLog::~TrafficLog()
{
    flush();
}

void TrafficLog::setFlushInterval(int milliseconds)
{
    flushTimer.setInterval(std::max(0, milliseconds));
}

QString TrafficLog::fileName() const
{
    return fileNameIn(folder);
}

QString TrafficLog::fileNameIn(const QString &folder)
{
    return QDir(folder).absoluteFilePath(QStringLiteral("kovrel-traffic.log"));
}

void TrafficLog::writeToPinPad(const QByteArray &block, bool dropped)
{
    writeBlock("<--", block, dropped);
}

void TrafficLog::writeFromPinPad(const QByteArray &block, bool dropped)
{
    writeBlock("-->", block, dropped);
}

void TrafficLog::follow(RelayControl *relay)
{
    connect(relay, &RelayControl::blockToPinPad, this, &TrafficLog::writeToPinPad);
    connect(relay, &RelayControl::blockFromPinPad, this, &TrafficLog::writeFromPinPad);
    connect(relay, &RelayControl::stateChanged, this, &TrafficLog::writeState);
}

void TrafficLog::writeState(const QString &text)
{
    writeLine(tr("Состояние: %1").arg(text));
}

void TrafficLog::writeError(const QString &text)
{
    writeLine(tr("Ошибка: %1").arg(text));
}

void TrafficLog::writeBlock(const char *direction, const QByteArray &block, bool dropped)
{
    const QString head = dropped ? tr("%1 (%2б) %3: ").arg(QLatin1String(direction))
                                       .arg(block.size())
                                       .arg(PortReader::droppedMark())
                                 : tr("%1 (%2б) ").arg(QLatin1String(direction)).arg(block.size());
    append(stamp() + head.toUtf8() + hexLine(block));
}

void TrafficLog::writeLine(const QString &text)
{
    append(stamp() + text.toUtf8() + '\n');
}

QByteArray TrafficLog::stamp()
{
    // The local date and time to the second are worked out once a second, not for every line.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now / 1000 != stampSecond) {
        stampSecond = now / 1000;
        stampPrefix = QDateTime::fromSecsSinceEpoch(stampSecond)
                          .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss."))
                          .toLatin1();
    }
    return stampPrefix + QByteArray::number(now % 1000).rightJustified(3, '0') + ' ';
}

void TrafficLog::append(const QByteArray &entry)
{
    // What is collected fits the current file: a line never straddles two files. While the file
    // cannot be rotated, the lines wait for the next flush, which tries once more.
    if (!rotationBlocked && !pending.isEmpty()
        && fileSize + pending.size() + entry.size() > sizeLimit)
        flush();
    pending += entry;
    if (pending.size() >= pendingCap || flushTimer.interval() == 0)
        flush();
    else if (!flushTimer.isActive())
        flushTimer.start();
}

void TrafficLog::flush()
{
    flushTimer.stop();
    if (pending.isEmpty())
        return;
    // A file removed under an open handle (with its folder, say) would swallow the lines.
    if (file.isOpen() && !fileInPlace())
        file.close();
    if (!file.isOpen() && !openFile())
        return;
    const QByteArray gap = lostLines > 0
        ? stamp() + tr("Ошибка: потеряно строк журнала: %1\n").arg(lostLines).toUtf8()
        : QByteArray();
    const QByteArray out = gap + pending;
    // The file and its old copies never pass their limits: a file that cannot be moved aside
    // takes no more lines.
    if (fileSize > 0 && fileSize + out.size() > sizeLimit && !rotate())
        return;
    qint64 written = 0;
    QString reason;
    while (written < out.size()) {
        const qint64 count = file.write(out.constData() + written, out.size() - written);
        if (count <= 0) {
            // The system's reason, taken now: cutting the file back below clears it.
            reason = file.errorString();
            break;
        }
        written += count;
    }
    if (written < out.size()) {
        // A full disk took part of the lines: the file goes back to its last whole line, so the
        // next line starts on its own, and only the lines not written count as lost.
        const qsizetype kept = written > 0 ? out.lastIndexOf('\n', written - 1) + 1 : 0;
        if (kept < written)
            file.resize(fileSize + kept);
        fileSize += kept;
        if (kept >= gap.size()) {
            lostLines = 0;
            pending.remove(0, kept - gap.size());
        }
        fail(reason);
        return;
    }
    fileSize += out.size();
    pending.clear();
    lostLines = 0;
    if (std::exchange(failing, false)) {
        // After failed(), in the order they happened.
        QMetaObject::invokeMethod(this, &TrafficLog::recovered, Qt::QueuedConnection);
    }
}

bool TrafficLog::openFile()
{
    QString reason;
    if (!QFileInfo::exists(folder) && !makeFolder(&reason)) {
        fail(tr("не удаётся создать папку %1: %2").arg(folder, reason));
        return false;
    }
    if (!openOwnerOnly(&reason)) {
        fail(reason);
        return false;
    }
    fileSize = file.size();
    return true;
}

bool TrafficLog::makeFolder(QString *reason)
{
    // Traffic may carry card data: a folder made here is the owner's alone; its parents, made
    // as needed, have the user's default mode. The system's reason is taken from the call that
    // failed (on Windows its last error).
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QString parent = QFileInfo(folder).absolutePath();
    if ((QFileInfo::exists(parent) || QDir().mkpath(parent)) && QDir().mkdir(folder, ownerOnly))
        return true;
    *reason = qt_error_string();
    // Made meanwhile by somebody else: as good.
    return QFileInfo(folder).isDir();
}

QString TrafficLog::copyName(int n) const
{
    return fileName() + QLatin1Char('.') + QString::number(n);
}

bool TrafficLog::rotate()
{
    file.close();
    QFile::remove(copyName(keptFiles));
    for (int n = keptFiles - 1; n >= 1; --n)
        QFile::rename(copyName(n), copyName(n + 1));
    QFile current(fileName());
    rotationBlocked = !current.rename(copyName(1));
    if (!openFile())
        return false;
    if (rotationBlocked) {
        // The file stays at its limit; the next flush tries again.
        fail(tr("не удаётся переименовать в %1: %2").arg(copyName(1), current.errorString()));
        return false;
    }
    return true;
}

void TrafficLog::fail(const QString &reason)
{
    // An open file stays open: a full disk takes the next lines once it has room again.
    lostLines += pending.count('\n');
    pending.clear();
    report(reason);
}
void TrafficLog::report(const QString &reason)
{
    if (failing)
        return;
    failing = true;
    failureText = tr("Журнал обмена не записывается (%1): %2").arg(fileName(), reason);
    // From the event loop: the receiver may write to this log, and at construction nobody
    // listens yet.
    QMetaObject::invokeMethod(
        this, [this, text = failureText] { emit failed(text); }, Qt::QueuedConnection);
}
