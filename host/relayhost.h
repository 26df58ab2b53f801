#pragma once

#include "relaylink.h"

#include <QObject>
#include <QString>

class QLocalSocket;
class QUlmoVexa;
class RelayControl;
class TrafficLog;

// The relay host's side of its link with the window: the window's Start, StartUnattended, Stop
// and Quit go to the relay, the relay's signals go back as messages, and Stop is answered by
// StopDone once its driver steps are over. The window's driver requests are carried out in
// turn, each answered; its notes go to the traffic file. The link's end (the window closed it
// or went away) and Quit stop the relay as Stop does and end the event loop with status 0; a
// window that breaks the protocol, or speaks another version of it, is refused: the text goes
// to standard error and the loop ends with status 1.
class RelayHost : public QObject
{
    Q_OBJECT

public:
    // `socket` is connected to the window; `relay` runs on the driver that `vexa` wraps. None
    // is owned, and all must outlive this object. Says Hello and the relay's state at once.
    RelayHost(RelayControl *relay, QUlmoVexa *vexa, QLocalSocket *socket,
              QObject *parent = nullptr);

    // Also takes the relay's error texts and writes its own failures to the window.
    void setTrafficLog(TrafficLog *log);

public slots:
    // A failure of the host itself, for the window's error line (and the traffic file).
    void reportError(const QString &text);

private:
    void send(const RelayMessage &message);
    void sendState();
    void onMessage(const RelayMessage &message);
    void finish(int status);

    RelayControl *relay;
    QUlmoVexa *vexa;
    QLocalSocket *socket;
    RelayLinkReader reader;
    TrafficLog *trafficLog = nullptr;
    bool finishing = false;
};
