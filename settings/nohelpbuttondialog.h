#pragma once

#include <QDialog>

// Takes the context-help button off a window's title bar; the program has no help to show.
void removeContextHelpButton(QWidget *window);

// A dialog whose title bar has no context-help button.
class NoHelpButtonDialog : public QDialog
{
    Q_OBJECT

public:
    explicit NoHelpButtonDialog(QWidget *parent = nullptr);
};
