#pragma once

#include <QString>
#include <QVariantMap>

class QUlmoVexa;

// Carries out one of the settings dialog's requests on the driver: the action with its
// arguments, and the values of its answer in `values` (the actions, arguments and values are
// those of settings/driverrequests.h). Returns a null text when every call went, else the text
// to show: the first failure's. Never throws: a failure of the driver or of the wrapper becomes
// the text. "check" disconnects the register whatever the steps before it did.
QString runDriverRequest(QUlmoVexa &vexa, const QString &action, const QVariantMap &arguments,
                         QVariantMap *values);
