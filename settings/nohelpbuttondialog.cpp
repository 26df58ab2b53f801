/*
 * Clears one window flag and keeps the rest, for dialogs and message boxes alike.
 */
#include "nohelpbuttondialog.h"

void removeContextHelpButton(QWidget *window)
{
    window->setWindowFlags(window->windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

NoHelpButtonDialog::NoHelpButtonDialog(QWidget *parent)
    : QDialog(parent)
{
    removeContextHelpButton(this);
}
