#pragma once

#include "relaylink.h"

#include <QObject>
#include <QString>

class QLocalSocket;
class RelayControl;
class TrafficLog;

// The relay host's side of its link with the window: the window's Start, StartUnattended, Stop
// and Quit go to the relay, the relay's signals go back as messages. The link's end (the window
// closed it or went away) and Quit stop the relay as Stop does and end the event loop with
// status 0; a window that breaks the protocol, or speaks another version of it, is refused:
// the text goes to standard error and the loop ends with status 1.
class RelayHost : public QObject
{
    Q_OBJECT

public:
    // `socket` is connected to the window; neither it nor `relay` is owned, and both must
    // outlive this object. Says Hello and the relay's state at once.
    RelayHost(RelayControl *relay, QLocalSocket *socket, QObject *parent = nullptr);

    // Also takes the relay's error texts and writes its own failures to the window.
    void setTrafficLog(TrafficLog *log);

public slots:
    // A failure of the host itself, for the window's error line (and the traffic file).
    void reportError(const QString &text);

private:
    void send(const RelayMessage &message);
    void onMessage(const RelayMessage &message);
    void finish(int status);

    RelayControl *relay;
    QLocalSocket *socket;
    RelayLinkReader reader;
    TrafficLog *trafficLog = nullptr;
    bool finishing = false;
};
