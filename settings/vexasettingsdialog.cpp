#include "vexasettingsdialog.h"
#include "ui_vexasettingsdialog.h"

#include "messageboxes.h"
#include "serialports.h"

#include <QDir>
#include <QSettings>

namespace {

const QString portSetting = QStringLiteral("Port");
const QString protocolSetting = QStringLiteral("Protocol");
const QString baudRateSetting = QStringLiteral("BaudRate");
const QString modelSetting = QStringLiteral("Model");
const int registerModel = 54;

const QString virtualPortKey = QStringLiteral("Port");
const QString driverSettingsKey = QStringLiteral("BREV9/Settings");

} // namespace

VexaSettingsDialog::VexaSettingsDialog(IVexa *vexaInterface, QWidget *parent)
    : NoHelpButtonDialog(parent)
    , ui(new Ui::VexaSettingsDialog)
{
    vexa.setDevice(vexaInterface);
    ui->setupUi(this);

    fillPortList(ui->cmbPort);
    selectItemByValue(ui->cmbPort, vexa.getSingleSetting(portSetting).toInt());

    fillPortList(ui->cmbPortCom0Com);
    selectItemByValue(ui->cmbPortCom0Com, QSettings().value(virtualPortKey, QVariant()).toInt());

    fillDriverValueList(ui->cmbProtocol, protocolSetting);
    fillDriverValueList(ui->cmbBaudrate, baudRateSetting);

    savedSettings.fromString(vexa.getString(&IVexa::getDeviceSettings));
}

VexaSettingsDialog::~VexaSettingsDialog() = default;

void VexaSettingsDialog::fillDriverValueList(QComboBox *comboBox, const QString &setting)
{
    fillValueList(comboBox, vexa.getSingleSettingMapping(setting));
    selectItemByValue(comboBox, vexa.getSingleSetting(setting).toInt());
}

void VexaSettingsDialog::writeChoicesToDriver()
{
    vexa.setSingleSetting(portSetting, currentItemValue(ui->cmbPort));
    vexa.setSingleSetting(protocolSetting, currentItemValue(ui->cmbProtocol));
    vexa.setSingleSetting(baudRateSetting, currentItemValue(ui->cmbBaudrate));
    vexa.setSingleSetting(modelSetting, registerModel);
    vexa.checkResult(vexa.device()->applySingleSettings());
}

bool VexaSettingsDialog::runShowingFailure(const QString &title,
                                           const std::function<void()> &action)
{
    QString failure;
    try {
        action();
        return true;
    } catch (const DeviceNotFoundException &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = tr(e.what());
    }
    showCritical(this, title, failure);
    return false;
}

void VexaSettingsDialog::on_pbtnOK_clicked()
{
    const bool saved = runShowingFailure(tr("Ошибка сохранения настроек"), [this] {
        writeChoicesToDriver();
        // Read before anything is stored, so that a failure leaves the store as it was.
        const QString driverSettings = vexa.getString(&IVexa::getDeviceSettings);
        QSettings settings;
        settings.setValue(virtualPortKey, currentItemValue(ui->cmbPortCom0Com));
        settings.setValue(driverSettingsKey, driverSettings);
        // Written at once, so that a store that cannot take them is known now. The store is
        // replaced whole or not at all: what it held stays when this fails.
        settings.sync();
        const QString store = QDir::toNativeSeparators(settings.fileName());
        switch (settings.status()) {
        case QSettings::NoError:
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
    });
    if (saved)
        accept();
}

void VexaSettingsDialog::on_pbtnCancel_clicked()
{
    const bool restored = runShowingFailure(tr("Ошибка сохранения настроек"), [this] {
        const DriverText text = toDriverText(savedSettings.toString());
        vexa.checkResult(vexa.device()->setDeviceSettings(text.c_str()));
    });
    if (restored)
        reject();
}

void VexaSettingsDialog::on_pbtnCheckConnection_clicked()
{
    const QString failureTitle = tr("Ошибка проверки соединения");
    const bool connected = runShowingFailure(failureTitle, [this] {
        writeChoicesToDriver();
        vexa.checkResult(vexa.device()->setDeviceEnabled(1));
        vexa.checkResult(vexa.device()->queryDeviceStatus());
    });
    // The register stays connected while the success box is open.
    if (connected)
        showInformation(this, tr("Успех"), tr("Проверка соединения успешно выполнена"),
                        QMessageBox::Ok, QMessageBox::Ok);
    // A failed disconnect is reported like any other step instead of leaving the slot.
    runShowingFailure(failureTitle,
                      [this] { vexa.checkResult(vexa.device()->setDeviceEnabled(0)); });
}
