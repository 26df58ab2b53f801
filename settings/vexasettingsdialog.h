#pragma once

#include "nohelpbuttondialog.h"
#include "qulmosettings.h"

#include <qulmovexa.h>

#include <functional>
#include <memory>

class QComboBox;

namespace Ui {
class VexaSettingsDialog;
}

// Lets the user choose how the driver reaches the register and which virtual port the relay
// opens, try the connection, and keep the choices (OK) or give the driver back the settings it
// had when the dialog opened (Cancel).
class VexaSettingsDialog : public NoHelpButtonDialog
{
    Q_OBJECT

public:
    // The driver object must be present; without one the constructor throws
    // DeviceNotFoundException. It is not owned.
    explicit VexaSettingsDialog(IVexa *vexaInterface, QWidget *parent = nullptr);
    ~VexaSettingsDialog() override;

    // After OK: why the store could not keep the choices for the next run (a read-only file or
    // folder, a full disk); empty when it did. The driver has them all the same.
    QString storeError() const { return storeFailure; }

private slots:
    void on_pbtnOK_clicked();
    void on_pbtnCancel_clicked();
    void on_pbtnCheckConnection_clicked();

private:
    void fillDriverValueList(QComboBox *comboBox, const QString &setting);
    void writeChoicesToDriver();
    // Runs a driver action; a failure is shown in a critical box with the given title.
    bool runShowingFailure(const QString &title, const std::function<void()> &action);

    std::unique_ptr<Ui::VexaSettingsDialog> ui;
    QUlmoVexa vexa;
    QUlmoSettings savedSettings;
    QString storeFailure;
};
