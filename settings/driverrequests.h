#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// The settings dialog's driver calls, made where the driver lives (the relay host's process)
// and answered later: the window never waits for the driver. Requests are carried out one at a
// time, in the order asked, and each gets exactly one answer.
//
// Actions, their arguments and the values of a successful answer (settings are the driver's
// "Port", "Protocol" and "BaudRate" values as integers):
//   "read"     -                                   port, protocol, baudRate: current values;
//                                                  protocolList, baudRateList: the driver's
//                                                  value lists ("value:text;value:text");
//                                                  document: the driver's whole settings
//   "apply"    port, protocol, baudRate            document: the settings after applying
//   "restore"  document                            -
//   "check"    port, protocol, baudRate            -  (applied, the register connected, its
//                                                  status queried, and disconnected again)
class DriverRequests : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Returns the request's number, which its answer carries.
    virtual quint32 ask(const QString &action, const QVariantMap &arguments = {}) = 0;

signals:
    // `failure` is null when every call went, else the text to show (the driver's, or why the
    // request could not be carried out).
    void answered(quint32 id, const QString &failure, const QVariantMap &values);
};
