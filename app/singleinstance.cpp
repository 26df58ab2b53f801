#include "singleinstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace {

const QByteArray showRequest = QByteArrayLiteral("show");
const QByteArray shownAnswer = QByteArrayLiteral("shown");
const QByteArray statusRequest = QByteArrayLiteral("status");
const QByteArray quitRequest = QByteArrayLiteral("quit");
const QByteArray quittingAnswer = QByteArrayLiteral("quitting");
const QByteArray unknownAnswer = QByteArrayLiteral("unknown");

// A request is one short word. Anything of the same user may connect: a longer line, or one not
// finished in time, ends the connection, so that no client grows this copy's memory or keeps a
// connection for ever.
constexpr qint64 requestLimit = 4096;
constexpr int requestTimeoutMs = 5000;

void drop(QLocalSocket *socket)
{
    socket->abort();
    socket->deleteLater();
}

// A short name that differs between stores and is valid both as a file name and a pipe name.
QString baseName(const QString &settingsFile)
{
    const QByteArray hash
        = QCryptographicHash::hash(settingsFile.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("kovrelutil-") + QString::fromLatin1(hash.left(16));
}

QString inFolder(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
}

} // namespace

SingleInstance::SingleInstance(const QString &settingsFile, QObject *parent)
    : QObject(parent)
    , folder(privateFolder(&error))
    , server(socketPath(folder, settingsFile))
    , lock(inFolder(folder, baseName(settingsFile) + QStringLiteral(".lock")))
{
    // The first copy runs for days: only a dead owner makes the lock stale, never its age.
    lock.setStaleLockTime(0);
    local.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&local, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath(const QString &folder, const QString &settingsFile)
{
    return inFolder(folder, baseName(settingsFile) + QStringLiteral(".socket"));
}

bool SingleInstance::claim()
{
    // Only a live copy holding the lock keeps this one from running: a lock that cannot be
    // made at all (no private folder, no room) must not keep the relay from starting.
    if (folder.isEmpty() || lock.tryLock(0) || lock.error() != QLockFile::LockFailedError)
        return true;
    // QLockFile keeps a lock whose process number names a live process of the program's name.
    // After a power cut that number can be anybody's, this copy's own too (under Wine numbers
    // start again with its server); where the system tells whether the file is held, a file
    // nobody holds is stale whatever it names. Removing it fails while anybody has it open, so
    // a copy that takes it meanwhile keeps it; a short while for one that only reads it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::optional<bool> held = lockHeld(lock.fileName());
        if (held.value_or(true))
            return false;
        lock.removeStaleLockFile();
        if (lock.tryLock(0) || lock.error() != QLockFile::LockFailedError)
            return true;
        QThread::msleep(10);
    }
    return false;
}

bool SingleInstance::listen()
{
    if (!folder.isEmpty()) {
        // Holding the lock, any socket left under this name belongs to a copy that died.
        QLocalServer::removeServer(server);
        if (local.listen(server))
            return true;
        error = local.errorString();
    }
    error = tr("Защита от второй копии программы не работает: %1").arg(error);
    return false;
}

void SingleInstance::answer()
{
    while (QLocalSocket *socket = local.nextPendingConnection()) {
        socket->setReadBufferSize(requestLimit);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(requestTimeoutMs, socket, [socket] { drop(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // The buffer is full and holds no line's end.
                if (socket->bytesAvailable() >= requestLimit)
                    drop(socket);
                return;
            }
            socket->write(handle(socket->readLine().trimmed()) + '\n');
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}

QByteArray SingleInstance::handle(const QByteArray &request)
{
    if (request == showRequest) {
        emit activationRequested();
        return shownAnswer;
    }
    if (request == statusRequest && statusReport)
        return statusReport();
    if (request == quitRequest) {
        // Stopping may take a while (a driver call that hangs): the asker has its answer first.
        QMetaObject::invokeMethod(this, &SingleInstance::quitRequested, Qt::QueuedConnection);
        return quittingAnswer;
    }
    return unknownAnswer;
}

QByteArray SingleInstance::ask(const QByteArray &request, int timeoutMs) const
{
    if (server.isEmpty())
        return {};
    const QDeadlineTimer deadline(timeoutMs);
    do {
        QLocalSocket socket;
        socket.connectToServer(server);
        if (socket.waitForConnected(int(deadline.remainingTime()))) {
            socket.write(request + '\n');
            while (!socket.canReadLine() && socket.waitForReadyRead(int(deadline.remainingTime()))) {
            }
            return socket.readLine().trimmed();
        }
        // Not listening yet: the first copy is still starting.
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return {};
}

bool SingleInstance::activateFirst(int timeoutMs) const
{
    return ask(showRequest, timeoutMs) == shownAnswer;
}

QByteArray SingleInstance::askStatus(int timeoutMs) const
{
    return ask(statusRequest, timeoutMs);
}

bool SingleInstance::askQuit(int timeoutMs) const
{
    return ask(quitRequest, timeoutMs) == quittingAnswer;
}

bool SingleInstance::firstIsRunning() const
{
    // Taking the lock to see whether it is free would keep a copy starting at that moment out.
    if (folder.isEmpty())
        return false;
    if (const std::optional<bool> held = lockHeld(lock.fileName()))
        return *held;
    // The lock file as QLockFile writes it: the process number, the program file's name, the
    // host, the machine and the boot; it is the first copy's as long as QLockFile would not
    // take it over: the same boot, and that process alive and running the program.
    QFile file(lock.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.read(4096).split('\n');
    bool number = false;
    const qint64 pid = lines.value(0).toLongLong(&number);
    const QByteArray boot = lines.value(4);
    return number && pid > 0 && (boot.isEmpty() || boot == QSysInfo::bootUniqueId())
        && programRuns(pid, QString::fromUtf8(lines.value(1)));
}

bool SingleInstance::waitForFirstToEnd(int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (firstIsRunning()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

void SingleInstance::bringToFront(QWidget *window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}
