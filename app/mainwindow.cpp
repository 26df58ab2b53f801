#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QScrollBar>
#include <QTextCursor>

namespace {
// The log view keeps about this many lines; the oldest displayed line goes first.
constexpr int logLineCap = 500;
}

QString programFolder()
{
    static QString folder;
    if (QCoreApplication::instance())
        folder = QCoreApplication::applicationDirPath() + QDir::separator();
    return folder;
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , errorLabel(nullptr)
    , logScrollBar(nullptr)
{
    ui->setupUi(this);

    errorLabel = new QLabel;
    errorLabel->setObjectName(QStringLiteral("errorLabel"));
    statusBar()->addWidget(errorLabel, 0);

    const QPixmap logo(QStringLiteral(":/images/mirta_logo_small.bmp"));
    ui->lbImage->setPixmap(logo);
    ui->lbImage->setMask(logo.mask());

    QFile styleSheet(QStringLiteral(":/qss/KovrelUtil.qss"));
    if (styleSheet.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(styleSheet.readAll().constData()));

    connect(this, &MainWindow::log, this, &MainWindow::onLog);

    logScrollBar = ui->logText->verticalScrollBar();
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::onLog(QtMsgType, QString msg)
{
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
                         + QStringLiteral(" | ") + msg;

    QPlainTextEdit* view = ui->logText;
    if (view->document()->lineCount() > logLineCap) {
        const QTextCursor kept = view->textCursor();
        view->moveCursor(QTextCursor::Start);
        view->moveCursor(QTextCursor::StartOfLine);
        view->moveCursor(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
        QTextCursor firstLine = view->textCursor();
        firstLine.removeSelectedText();
        firstLine.deleteChar();
        view->setTextCursor(kept);
    }
    view->moveCursor(QTextCursor::End);
    view->appendPlainText(line);
    logScrollBar->setValue(logScrollBar->maximum());
}

void MainWindow::setErrorText(const QString& text)
{
    if (errorLabel)
        errorLabel->setText(text);
}

void MainWindow::setErrorText(const char* text)
{
    setErrorText(QString::fromUtf8(text));
}

void MainWindow::clearErrorText()
{
    if (errorLabel)
        errorLabel->setText(QString());
}
