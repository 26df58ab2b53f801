/*
 * Both public functions go through one helper, which builds the box on the stack, strips its help
 * button and runs it modally, so a call returns only once the user has closed the box.
 */
#include "messageboxes.h"

#include "nohelpbuttondialog.h"

namespace {

int showMessage(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text,
                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // Changing window flags hides a widget that is already shown, so this comes before exec.
    removeContextHelpButton(&box);
    box.setDefaultButton(defaultButton);
    return box.exec();
}

} // namespace

int showInformation(QWidget *parent, const QString &title, const QString &text,
                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return showMessage(QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

int showCritical(QWidget *parent, const QString &title, const QString &text)
{
    return showMessage(QMessageBox::Critical, parent, title, text, QMessageBox::Ok,
                       QMessageBox::Ok);
}
