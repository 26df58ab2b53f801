/*
 * Checks, one table row at a time, that removeContextHelpButton() takes the context help hint out
 * of a dialog's window flags and leaves the other hints as they were. A row pairs the flags put on
 * a fresh QDialog with the flags expected after the call; the last row has no help hint and must
 * come out unchanged.
 */
#include "nohelpbuttondialog.h"

#include <QMessageBox>
#include <QTest>

class tst_NoHelpButtonDialog : public QObject
{
    Q_OBJECT

private slots:
    void removeContextHelpButton_data();
    void removeContextHelpButton();
};

void tst_NoHelpButtonDialog::removeContextHelpButton_data()
{
    QTest::addColumn<Qt::WindowFlags>("flags");
    QTest::addColumn<Qt::WindowFlags>("expected");

    // Customised flags, so that Qt keeps exactly the hints given.
    const Qt::WindowFlags dialog
        = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    QTest::newRow("help and close buttons")
        << (dialog | Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint)
        << (dialog | Qt::WindowCloseButtonHint);
    QTest::newRow("fixed size with help button")
        << (dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowContextHelpButtonHint)
        << (dialog | Qt::MSWindowsFixedSizeDialogHint);
    QTest::newRow("no help button") << dialog << dialog;
}

void tst_NoHelpButtonDialog::removeContextHelpButton()
{
    QFETCH(Qt::WindowFlags, flags);
    QFETCH(Qt::WindowFlags, expected);

    QDialog dialog;
    dialog.setWindowFlags(flags);
    // Confirms that Qt holds the flags as given; otherwise a hint dropped by setWindowFlags()
    // could pass for the work of the function under test.
    QCOMPARE(dialog.windowFlags(), flags);
    ::removeContextHelpButton(&dialog);
    QCOMPARE(dialog.windowFlags(), expected);
}

QTEST_MAIN(tst_NoHelpButtonDialog)
#include "tst_nohelpbuttondialog.moc"
