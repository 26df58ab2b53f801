/*
 * Turns a named action and its map of arguments into driver calls, and gives back either a map of
 * values or the first failure's text. Control enters at runDriverRequest, which runs carryOut
 * under keepFirstFailure; carryOut picks the action, and the helpers signal failure by throwing.
 * Nothing is remembered here between requests.
 */
#include "driverrequest.h"

#include "exception.h"
#include "qulmovexa.h"

#include <QCoreApplication>

namespace {

const QString portSetting = QStringLiteral("Port");
const QString protocolSetting = QStringLiteral("Protocol");
const QString baudRateSetting = QStringLiteral("BaudRate");
const QString modelSetting = QStringLiteral("Model");
const int registerModel = 54;

// A request that lacks an argument is refused before any driver call.
QVariant argument(const QString &action, const QVariantMap &arguments, const QString &name)
{
    const QVariant value = arguments.value(name);
    // A missing key gives an invalid QVariant; an empty string under the key is valid and passes.
    if (!value.isValid())
        throw Exception(
            QCoreApplication::translate("DriverRequest", "Запрос к драйверу «%1» без значения %2")
                .arg(action, name));
    return value;
}

int numberArgument(const QString &action, const QVariantMap &arguments, const QString &name)
{
    bool isNumber = false;
    // The flag decides, not the number: "abc" and "0" both convert to 0, but only "0" sets
    // isNumber.
    const int number = argument(action, arguments, name).toInt(&isNumber);
    if (!isNumber)
        throw Exception(QCoreApplication::translate("DriverRequest",
                                                    "Запрос к драйверу «%1»: значение %2 не число")
                            .arg(action, name));
    return number;
}

// The register's settings chosen in the dialog, as the request carries them.
struct Choices
{
    int port;
    int protocol;
    int baudRate;
};

Choices choicesOf(const QString &action, const QVariantMap &arguments)
{
    // The order must match the fields of Choices. Braces evaluate left to right, so with several
    // bad arguments the port is reported first.
    return {numberArgument(action, arguments, QStringLiteral("port")),
            numberArgument(action, arguments, QStringLiteral("protocol")),
            numberArgument(action, arguments, QStringLiteral("baudRate"))};
}

void writeChoices(QUlmoVexa &vexa, const Choices &choices)
{
    // Each call throws on a reported failure: if the protocol is refused, the port has already
    // been handed over, and applySingleSettings() is not reached.
    vexa.setSingleSetting(portSetting, choices.port);
    vexa.setSingleSetting(protocolSetting, choices.protocol);
    vexa.setSingleSetting(baudRateSetting, choices.baudRate);
    vexa.setSingleSetting(modelSetting, registerModel);
    vexa.checkResult(vexa.device()->applySingleSettings());
}

// The current values and value lists, in the order the dialog has always read them; their
// results are not examined: an empty answer reads as 0 or an empty list.
void read(QUlmoVexa &vexa, QVariantMap *values)
{
    // A missing driver object still throws here, from device().
    values->insert(QStringLiteral("port"), vexa.getSingleSetting(portSetting).toInt());
    values->insert(QStringLiteral("protocolList"), vexa.getSingleSettingMapping(protocolSetting));
    values->insert(QStringLiteral("protocol"), vexa.getSingleSetting(protocolSetting).toInt());
    values->insert(QStringLiteral("baudRateList"), vexa.getSingleSettingMapping(baudRateSetting));
    values->insert(QStringLiteral("baudRate"), vexa.getSingleSetting(baudRateSetting).toInt());
    values->insert(QStringLiteral("document"), vexa.getString(&IVexa::getDeviceSettings));
}

// Connects the register with the choices, asks for its status and disconnects it again,
// whatever the steps before did; the first failure is thrown once the register is disconnected.
void check(QUlmoVexa &vexa, const Choices &choices)
{
    QString failure;
    // A failure inside this step skips the rest of it, so the status is not asked of a register
    // that refused to be enabled.
    keepFirstFailure(failure, [&] {
        writeChoices(vexa, choices);
        vexa.checkResult(vexa.device()->setDeviceEnabled(1));
        vexa.checkResult(vexa.device()->queryDeviceStatus());
    });
    keepFirstFailure(failure, [&] { vexa.checkResult(vexa.device()->setDeviceEnabled(0)); });
    // Null, not empty, means success: a caught exception with an empty message still leaves a
    // non-null text.
    if (!failure.isNull())
        throw Exception(failure);
}

void carryOut(QUlmoVexa &vexa, const QString &action, const QVariantMap &arguments,
              QVariantMap &answer)
{
    if (action == QLatin1String("read")) {
        read(vexa, &answer);
    } else if (action == QLatin1String("apply")) {
        // The choices are read in full before writeChoices begins, so a bad argument leaves the
        // driver's settings untouched.
        writeChoices(vexa, choicesOf(action, arguments));
        answer.insert(QStringLiteral("document"), vexa.getString(&IVexa::getDeviceSettings));
    } else if (action == QLatin1String("restore")) {
        const QString document = argument(action, arguments, QStringLiteral("document")).toString();
        // The converted text is a temporary that lives until this statement ends, so its pointer
        // is good for this call only.
        vexa.checkResult(vexa.device()->setDeviceSettings(toDriverText(document).c_str()));
    } else if (action == QLatin1String("check")) {
        check(vexa, choicesOf(action, arguments));
    } else {
        throw Exception(
            QCoreApplication::translate("DriverRequest", "Неизвестный запрос к драйверу: «%1»")
                .arg(action));
    }
}

} // namespace

QString runDriverRequest(QUlmoVexa &vexa, const QString &action, const QVariantMap &arguments,
                         QVariantMap *values)
{
    QVariantMap answer;
    QString failure;
    keepFirstFailure(failure, [&] { carryOut(vexa, action, arguments, answer); });
    // Values gathered before a failure are dropped: a "read" that throws halfway yields an empty
    // map, not a partial one.
    if (values)
        *values = failure.isNull() ? answer : QVariantMap();
    return failure;
}
