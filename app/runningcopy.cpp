#include "runningcopy.h"

#include "console.h"
#include "singleinstance.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// A copy that answers at all does so at once; stopping may wait for a driver call that hangs
// on a lost link, several of them on a slow register.
constexpr int answerTimeoutMs = 5000;
constexpr int endTimeoutMs = 30000;

void out(const QString &text)
{
    Console::print(Console::Output, text);
}

void err(const QString &text)
{
    Console::print(Console::Error, text);
}

QString localTime(const QString &isoTime)
{
    // A missing or malformed time gives an invalid QDateTime, which formats as an empty string.
    return QDateTime::fromString(isoTime, Qt::ISODateWithMs)
        .toLocalTime()
        .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

} // namespace

int RunningCopy::printStatus(SingleInstance &instance)
{
    if (!instance.firstIsRunning()) {
        out(tr("Программа не запущена."));
        return notRunning;
    }
    const QJsonObject status
        = QJsonDocument::fromJson(instance.askStatus(answerTimeoutMs)).object();
    if (status.isEmpty()) {
        err(tr("Программа запущена, но не отвечает."));
        return 1;
    }
    out(tr("Состояние: %1").arg(status.value(QStringLiteral("state")).toString()));
    out(tr("Порт: %1").arg(status.value(QStringLiteral("port")).toString()));
    out(tr("К пин-паду: %1 б, от пин-пада: %2 б")
            .arg(status.value(QStringLiteral("bytesToPinPad")).toInteger())
            .arg(status.value(QStringLiteral("bytesFromPinPad")).toInteger()));
    const QString error = status.value(QStringLiteral("lastError")).toString();
    out(error.isEmpty()
            ? tr("Последняя ошибка: нет")
            : tr("Последняя ошибка: %1 %2")
                  .arg(localTime(status.value(QStringLiteral("lastErrorTime")).toString()), error));
    if (status.contains(QStringLiteral("relayStartTime"))) {
        const qint64 seconds = status.value(QStringLiteral("relaySeconds")).toInteger();
        out(tr("Ретрансляция запущена: %1, %2 ч %3 мин %4 с назад")
                .arg(localTime(status.value(QStringLiteral("relayStartTime")).toString()))
                .arg(seconds / 3600)
                .arg(seconds / 60 % 60)
                .arg(seconds % 60));
    }
    const QString trafficFailure = status.value(QStringLiteral("trafficFailure")).toString();
    const QString trafficFile = status.value(QStringLiteral("trafficFile")).toString();
    if (!trafficFailure.isEmpty())
        out(trafficFailure);
    else if (!trafficFile.isEmpty())
        out(tr("Журнал обмена: %1").arg(trafficFile));
    return 0;
}

int RunningCopy::quit(SingleInstance &instance)
{
    if (!instance.firstIsRunning()) {
        out(tr("Программа не запущена."));
        return 0;
    }
    if (!instance.askQuit(answerTimeoutMs)) {
        err(tr("Программа запущена, но не отвечает."));
        return 1;
    }
    if (!instance.waitForFirstToEnd(endTimeoutMs)) {
        err(tr("Программа не завершилась за %1 с.").arg(endTimeoutMs / 1000));
        return 1;
    }
    out(tr("Программа остановлена."));
    return 0;
}
