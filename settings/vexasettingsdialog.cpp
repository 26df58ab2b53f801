#include "vexasettingsdialog.h"
#include "ui_vexasettingsdialog.h"

#include "driverrequests.h"
#include "messageboxes.h"
#include "serialports.h"

#include <exception.h>

#include <QDir>
#include <QSettings>

namespace {

const QString virtualPortKey = QStringLiteral("Port");
const QString driverSettingsKey = QStringLiteral("BREV9/Settings");

} // namespace

VexaSettingsDialog::VexaSettingsDialog(DriverRequests *requests, const QVariantMap &driverValues,
                                       QWidget *parent)
    : NoHelpButtonDialog(parent)
    , ui(new Ui::VexaSettingsDialog)
    , requests(requests)
{
    if (!requests)
        throw DeviceNotFoundException();
    ui->setupUi(this);

    fillPortList(ui->cmbPort);
    selectItemByValue(ui->cmbPort, driverValues.value(QStringLiteral("port")).toInt());

    fillPortList(ui->cmbPortCom0Com);
    const QVariant storedPort = QSettings().value(virtualPortKey, QVariant());
    selectItemByValue(ui->cmbPortCom0Com,
                      storedPort.isValid() ? storedPort.toInt() : defaultPortNumber());

    fillValueList(ui->cmbProtocol, driverValues.value(QStringLiteral("protocolList")).toString());
    selectItemByValue(ui->cmbProtocol, driverValues.value(QStringLiteral("protocol")).toInt());
    fillValueList(ui->cmbBaudrate, driverValues.value(QStringLiteral("baudRateList")).toString());
    selectItemByValue(ui->cmbBaudrate, driverValues.value(QStringLiteral("baudRate")).toInt());

    savedSettings.fromString(driverValues.value(QStringLiteral("document")).toString());

    connect(requests, &DriverRequests::answered, this, &VexaSettingsDialog::takeAnswer);
    // A dialog closed with a request out leaves its answer untaken.
    connect(this, &QDialog::finished, this, [this] {
        pending.reset();
        showRequestState();
    });
}

VexaSettingsDialog::~VexaSettingsDialog() = default;

QVariantMap VexaSettingsDialog::choices() const
{
    return {{QStringLiteral("port"), currentItemValue(ui->cmbPort)},
            {QStringLiteral("protocol"), currentItemValue(ui->cmbProtocol)},
            {QStringLiteral("baudRate"), currentItemValue(ui->cmbBaudrate)}};
}

QString VexaSettingsDialog::actionName(Action action)
{
    switch (action) {
    case Action::Apply:
        return QStringLiteral("apply");
    case Action::Restore:
        return QStringLiteral("restore");
    case Action::Check:
        break;
    }
    // Check leaves the switch to return here, so the function ends in a return whatever the value.
    return QStringLiteral("check");
}

void VexaSettingsDialog::ask(Action action, const QVariantMap &arguments)
{
    const quint32 id = requests->ask(actionName(action), arguments);
    // The number is known only once ask returns, so takeAnswer can match an answer that comes
    // later but not one emitted inside ask.
    pending = Request{id, action, currentItemValue(ui->cmbPortCom0Com)};
    showRequestState();
}

void VexaSettingsDialog::showRequestState()
{
    QString state;
    if (pending) {
        switch (pending->action) {
        case Action::Apply:
            state = tr("Сохранение настроек…");
            break;
        case Action::Restore:
            state = tr("Восстановление настроек…");
            break;
        case Action::Check:
            state = tr("Проверка соединения…");
            break;
        }
    }
    ui->lblRequestState->setText(state);
    ui->pbtnOK->setEnabled(!pending);
    ui->pbtnCheckConnection->setEnabled(!pending);
    // Cancel may leave during a check; a save or a restore under way is waited for.
    ui->pbtnCancel->setEnabled(!pending || pending->action == Action::Check);
}

void VexaSettingsDialog::takeAnswer(quint32 id, const QString &failure, const QVariantMap &values)
{
    // Drops answers to requests no longer waited for. If Cancel follows a check, pending holds the
    // restore's number, and the check's answer no longer matches.
    if (!pending || pending->id != id)
        return;
    // Copied and cleared before acting, because the message boxes below run their own event loop
    // and the buttons must already reflect that nothing is pending.
    const Request answered = *pending;
    pending.reset();
    showRequestState();

    // Null alone means success; an empty but non-null text still counts as a failure.
    const bool failed = !failure.isNull();
    switch (answered.action) {
    case Action::Apply:
        // The dialog stays open with its choices, and nothing is stored, so the user can change
        // them and try again.
        if (failed) {
            showCritical(this, tr("Ошибка сохранения настроек"), failure);
            return;
        }
        // Stores the driver's own document from the answer. The dialog is accepted even when
        // storing fails; storeError then tells the caller why.
        storeChoices(answered.virtualPort, values.value(QStringLiteral("document")).toString());
        accept();
        break;
    case Action::Restore:
        if (failed)
            showCritical(this, tr("Ошибка сохранения настроек"), failure);
        else
            reject();
        break;
    case Action::Check:
        // The register is disconnected again by now.
        if (failed)
            showCritical(this, tr("Ошибка проверки соединения"), failure);
        else
            showInformation(this, tr("Успех"), tr("Проверка соединения успешно выполнена"),
                            QMessageBox::Ok, QMessageBox::Ok);
        break;
    }
}

void VexaSettingsDialog::storeChoices(int virtualPort, const QString &driverSettings)
{
    QSettings settings;
    // Without a current entry this is -1, which matches no port entry when the next dialog reads
    // it back.
    settings.setValue(virtualPortKey, virtualPort);
    settings.setValue(driverSettingsKey, driverSettings);
    // Written at once, so that a store that cannot take them is known now. The store is
    // replaced whole or not at all: what it held stays when this fails.
    settings.sync();
    const QString store = QDir::toNativeSeparators(settings.fileName());
    switch (settings.status()) {
    case QSettings::NoError:
        // Clears the text of an earlier failed save, so storeError speaks for the latest one.
        storeFailure.clear();
        break;
    case QSettings::AccessError:
        storeFailure = tr("Не удалось сохранить настройки: нет доступа к %1 или нет места "
                          "на диске")
                           .arg(store);
        break;
    case QSettings::FormatError:
        storeFailure = tr("Не удалось сохранить настройки: %1 испорчен").arg(store);
        break;
    }
}

void VexaSettingsDialog::on_pbtnOK_clicked()
{
    ask(Action::Apply, choices());
}

void VexaSettingsDialog::on_pbtnCancel_clicked()
{
    // Asked after a check still out, whose answer is then left untaken: the user is leaving.
    ask(Action::Restore, {{QStringLiteral("document"), savedSettings.toString()}});
}

// A check applies the choices in the driver before connecting, so a later Cancel has something to
// undo.
void VexaSettingsDialog::on_pbtnCheckConnection_clicked()
{
    ask(Action::Check, choices());
}
