#include "shutdownrequests.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

// The session's end reaches the program's windows as WM_ENDSESSION; once its handling returns,
// Windows may end the process at any moment, so the request is answered before that.
struct ShutdownRequests::Watch : QAbstractNativeEventFilter
{
    explicit Watch(ShutdownRequests *owner)
        : owner(owner)
    {
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType == "windows_generic_MSG") {
            const MSG *msg = static_cast<const MSG *>(message);
            if (msg->message == WM_ENDSESSION && msg->wParam)
                emit owner->requested(ShutdownRequests::tr("конец сеанса Windows"));
        }
        return false;
    }

    ShutdownRequests *owner;
};

ShutdownRequests::ShutdownRequests(QObject *parent)
    : QObject(parent)
    , watch(new Watch(this))
{
    QCoreApplication::instance()->installNativeEventFilter(watch.get());
}

ShutdownRequests::~ShutdownRequests()
{
    QCoreApplication::instance()->removeNativeEventFilter(watch.get());
}
