#include "singleinstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>
#include <QWidget>

namespace {

const QByteArray request = QByteArrayLiteral("show\n");
const QByteArray reply = QByteArrayLiteral("shown\n");

// A short name that differs between stores and is valid both as a file name and a pipe name.
QString baseName(const QString &settingsFile)
{
    const QByteArray hash
        = QCryptographicHash::hash(settingsFile.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("kovrelutil-") + QString::fromLatin1(hash.left(16));
}

} // namespace

SingleInstance::SingleInstance(const QString &settingsFile, QObject *parent)
    : QObject(parent)
    , server(serverName(settingsFile))
    , lock(lockFilePath(settingsFile))
{
    // The first copy runs for days: only a dead owner makes the lock stale, never its age.
    lock.setStaleLockTime(0);
    local.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&local, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockFilePath(const QString &settingsFile)
{
    return QDir::temp().filePath(baseName(settingsFile) + QStringLiteral(".lock"));
}

QString SingleInstance::serverName(const QString &settingsFile)
{
    return baseName(settingsFile);
}

bool SingleInstance::claim()
{
    // Only a live copy holding the lock keeps this one from running: a lock that cannot be
    // made at all (no writable temporary folder) must not keep the relay from starting.
    return lock.tryLock(0) || lock.error() != QLockFile::LockFailedError;
}

bool SingleInstance::listen()
{
    // Holding the lock, any socket left under this name belongs to a copy that died.
    QLocalServer::removeServer(server);
    return local.listen(server);
}

void SingleInstance::answer()
{
    while (QLocalSocket *socket = local.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            if (socket->readLine() == request) {
                emit activationRequested();
                socket->write(reply);
            }
            socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::activateFirst(int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        QLocalSocket socket;
        socket.connectToServer(server);
        if (socket.waitForConnected(int(deadline.remainingTime()))) {
            socket.write(request);
            while (!socket.canReadLine() && socket.waitForReadyRead(int(deadline.remainingTime()))) {
            }
            return socket.readLine() == reply;
        }
        // Not listening yet: the first copy is still starting.
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return false;
}

void SingleInstance::bringToFront(QWidget *window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}
