#include "trafficlog.h"

#include "portreader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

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

QString TrafficLog::fileName() const
{
    return QDir(folder).filePath(QStringLiteral("kovrel-traffic.log"));
}

void TrafficLog::writeToPinPad(const QByteArray &block, bool dropped)
{
    writeBlock("<--", block, dropped);
}

void TrafficLog::writeFromPinPad(const QByteArray &block, bool dropped)
{
    writeBlock("-->", block, dropped);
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
    // A line never straddles two files: what is collected goes to the current file first.
    if (fileSize + pending.size() + entry.size() > sizeLimit && fileSize + pending.size() > 0) {
        flush();
        if (file.isOpen())
            rotate();
    }
    pending += entry;
    if (pending.size() >= pendingCap)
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
    if (file.isOpen() && !file.exists())
        file.close();
    if (!file.isOpen() && !openFile())
        return;
    QByteArray out = pending;
    if (lostLines > 0)
        out.prepend(stamp() + tr("Ошибка: потеряно строк журнала: %1\n").arg(lostLines).toUtf8());
    if (file.write(out) != out.size()) {
        fail(file.errorString());
        return;
    }
    fileSize += out.size();
    pending.clear();
    lostLines = 0;
    failing = false;
}

bool TrafficLog::openFile()
{
    QDir().mkpath(folder);
    file.setFileName(fileName());
    // Unbuffered: the lines are already collected here, and a write error shows at once.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        fail(file.errorString());
        return false;
    }
    fileSize = file.size();
    return true;
}

void TrafficLog::rotate()
{
    file.close();
    const QString name = fileName();
    const auto numbered = [&name](int n) { return name + QLatin1Char('.') + QString::number(n); };
    QFile::remove(numbered(keptFiles));
    for (int n = keptFiles - 1; n >= 1; --n)
        QFile::rename(numbered(n), numbered(n + 1));
    QFile current(name);
    const bool renamed = current.rename(numbered(1));
    if (!openFile())
        return;
    if (!renamed) {
        // The file goes on growing; the next try comes one limit later.
        fileSize = 0;
        report(current.errorString());
    }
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
    // From the event loop: the receiver may write to this log, and at construction nobody
    // listens yet.
    QMetaObject::invokeMethod(
        this,
        [this, text = tr("Журнал обмена не записывается (%1): %2").arg(fileName(), reason)] {
            emit failed(text);
        },
        Qt::QueuedConnection);
}
