#pragma once

#include <QMainWindow>
#include <QString>

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
class QLabel;
class QScrollBar;
QT_END_NAMESPACE

// The program's folder followed by the native directory separator.
QString programFolder();

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

signals:
    void log(QtMsgType type, QString msg);

public slots:
    void onLog(QtMsgType type, QString msg);

private:
    void setErrorText(const QString& text);
    void setErrorText(const char* text);
    void clearErrorText();

    Ui::MainWindow* ui;
    QLabel* errorLabel;
    QScrollBar* logScrollBar;

    friend class tst_MainWindow;
};
