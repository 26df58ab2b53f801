#pragma once

#include "nohelpbuttondialog.h"
#include "qulmosettings.h"

#include <QVariantMap>

#include <memory>
#include <optional>

class DriverRequests;

namespace Ui {
class VexaSettingsDialog;
}

// Lets the user choose how the driver reaches the register and which virtual port the relay
// opens, try the connection, and keep the choices (OK) or give the driver back the settings it
// had when the dialog opened (Cancel). The driver is asked through DriverRequests: a button
// asks and returns at once, and the answer does the rest, so the dialog never waits for the
// register.
class VexaSettingsDialog : public NoHelpButtonDialog
{
    Q_OBJECT

public:
    // Built from the values of a "read" answer (driverrequests.h). The requests must be
    // present, else the constructor throws DeviceNotFoundException; they are not owned, and
    // outlive the dialog.
    VexaSettingsDialog(DriverRequests *requests, const QVariantMap &driverValues,
                       QWidget *parent = nullptr);
    ~VexaSettingsDialog() override;

    // After OK: why the store could not keep the choices for the next run (a read-only file or
    // folder, a full disk); empty when it did. The driver has them all the same.
    QString storeError() const { return storeFailure; }

private slots:
    void on_pbtnOK_clicked();
    void on_pbtnCancel_clicked();
    void on_pbtnCheckConnection_clicked();

private:
    enum class Action { Apply, Restore, Check };

    // The dialog's request still to be answered.
    struct Request
    {
        quint32 id;
        Action action;
        int virtualPort; // chosen as it was asked; a save stores it once the driver took the rest
    };

    static QString actionName(Action action);
    QVariantMap choices() const;
    void ask(Action action, const QVariantMap &arguments);
    void takeAnswer(quint32 id, const QString &failure, const QVariantMap &values);
    void storeChoices(int virtualPort, const QString &driverSettings);
    void showRequestState();

    std::unique_ptr<Ui::VexaSettingsDialog> ui;
    DriverRequests *requests;
    QUlmoSettings savedSettings;
    QString storeFailure;
    std::optional<Request> pending;
};
