#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

// One running copy of the program per settings store. The first copy holds a lock file and
// answers on a local socket; a later copy asks it to show its window and ends. Both names
// derive from the store's location, so copies with stores of their own (a demonstration, a
// test) never meet. A lock left by a copy that died is taken over.
//
//     SingleInstance instance(QSettings().fileName());
//     if (!instance.claim())
//         return instance.activateFirst() ? 0 : 1;
//     ...
//     connect(&instance, &SingleInstance::activationRequested, ...);
//     instance.listen();
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &settingsFile, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock; false when another live copy holds it.
    bool claim();

    // The first copy: answers requests from later copies from the event loop on.
    bool listen();

    // A later copy: asks the first one to show its window and waits for its answer, trying for
    // a while so that a first copy still starting up is reached.
    bool activateFirst(int timeoutMs = 10000) const;

    // Brings a window of this process to the front, out of a minimized state.
    static void bringToFront(QWidget *window);

    // The names used for a store: the lock file's path and the local server's name.
    static QString lockFilePath(const QString &settingsFile);
    static QString serverName(const QString &settingsFile);

signals:
    void activationRequested();

private slots:
    void answer();

private:
    QString server;
    QLockFile lock;
    QLocalServer local;
};
