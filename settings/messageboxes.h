#pragma once

#include <QMessageBox>

// Modal message boxes of fixed size without a context-help button; both return the result of
// the box's modal run.
int showInformation(QWidget *parent, const QString &title, const QString &text,
                    QMessageBox::StandardButtons buttons,
                    QMessageBox::StandardButton defaultButton);
int showCritical(QWidget *parent, const QString &title, const QString &text);
