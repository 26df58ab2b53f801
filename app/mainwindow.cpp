#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "exception.h"
#include "relaycontrol.h"
#include "trafficlog.h"
#include "vexasettingsdialog.h"

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QScrollBar>
#include <QSettings>
#include <QTextCursor>

#include <cstdlib>

namespace {
// The log view keeps about this many lines; the oldest displayed line goes first.
constexpr int logLineCap = 500;
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , errorLabel(nullptr)
    , relayStateLabel(nullptr)
    , relayBytesLabel(nullptr)
    , logScrollBar(nullptr)
{
    ui->setupUi(this);

    loadDriver();

    errorLabel = new QLabel;
    errorLabel->setObjectName(QStringLiteral("errorLabel"));
    statusBar()->addWidget(errorLabel, 0);
    relayBytesLabel = new QLabel;
    relayBytesLabel->setObjectName(QStringLiteral("relayBytesLabel"));
    statusBar()->addPermanentWidget(relayBytesLabel);
    relayStateLabel = new QLabel;
    relayStateLabel->setObjectName(QStringLiteral("relayStateLabel"));
    statusBar()->addPermanentWidget(relayStateLabel);

    const QPixmap logo(QStringLiteral(":/images/mirta_logo_small.bmp"));
    ui->lbImage->setPixmap(logo);
    ui->lbImage->setMask(logo.mask());

    QFile styleSheet(QStringLiteral(":/qss/KovrelUtil.qss"));
    if (styleSheet.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(styleSheet.readAll().constData()));

    // A driver that refuses a step, or no driver object at all, must not keep the window from
    // opening: the first failure's text goes to the error line, and the user can still fix the
    // settings or close the program.
    const QString driverFailure = driver->bringUp(QSettings());
    if (!driverFailure.isNull())
        setErrorText(driverFailure);

    relay = std::make_unique<RelayControl>(driver->vexa());
    connect(relay.get(), &RelayControl::log, this, &MainWindow::onLog);
    connect(this, &MainWindow::log, this, &MainWindow::onLog);
    connect(relay.get(), &RelayControl::activeChanged, this, &MainWindow::showRelayActive);
    connect(relay.get(), &RelayControl::stateChanged, this, &MainWindow::showRelayState);
    connect(relay.get(), &RelayControl::bytesChanged, this, &MainWindow::showRelayBytes);
    connect(relay.get(), &RelayControl::errorOccurred, this,
            qOverload<const QString &>(&MainWindow::setErrorText));
    connect(relay.get(), &RelayControl::errorCleared, this, &MainWindow::clearErrorText);
    showRelayActive(false);
    showRelayState(relay->stateText());

    logScrollBar = ui->logText->verticalScrollBar();
}

MainWindow::~MainWindow()
{
    // The relay's thread must be out of its loop, and the channel closed, before the driver
    // object goes away.
    relay.reset();
    delete ui;
    // The driver session goes last of the members: it releases the driver object and unloads
    // the library.
}

void MainWindow::loadDriver()
{
    driver = std::make_unique<DriverSession>();
    if (!driver->load()) {
        QMessageBox::critical(this, tr("Ошибка"), driver->loadFailureText(), QMessageBox::Ok);
        std::exit(0);
    }
}

void MainWindow::on_pbtnStartStop_clicked()
{
    if (relay->isActive())
        relay->stop();
    else
        relay->start();
}

void MainWindow::startRelayUnattended()
{
    relay->startUnattended();
}

void MainWindow::stopRelay()
{
    if (relay->isActive())
        relay->stop();
}

void MainWindow::setTrafficLog(TrafficLog *log)
{
    if (trafficLog) {
        relay->disconnect(trafficLog);
        trafficLog->disconnect(this);
    }
    trafficLog = log;
    if (!log)
        return;
    log->follow(relay.get());
    connect(log, &TrafficLog::failed, this, qOverload<const QString &>(&MainWindow::setErrorText));
}

void MainWindow::on_pbtnVexaSettings_clicked()
{
    try {
        driver->vexa()->device();
        VexaSettingsDialog dialog(driver->driverObject(), this);
        dialog.exec();
        // Cleared, or why the choices the driver took are not kept for the next run.
        setErrorText(dialog.storeError());
    } catch (const DeviceNotFoundException &e) {
        setErrorText(e.what());
    } catch (const std::exception &e) {
        setErrorText(e.what());
    }
}

void MainWindow::showRelayActive(bool active)
{
    ui->pbtnStartStop->setText(active ? tr("Стоп") : tr("Старт"));
    ui->pbtnVexaSettings->setEnabled(!active);
    relayBytesLabel->setVisible(active);
}

void MainWindow::showRelayState(const QString &text)
{
    relayStateLabel->setText(text);
}

void MainWindow::showRelayBytes(qint64 toPinPad, qint64 fromPinPad)
{
    relayBytesLabel->setText(tr("К пин-паду: %1 б, от пин-пада: %2 б").arg(toPinPad).arg(fromPinPad));
}

void MainWindow::onLog(QtMsgType, QString msg)
{
    const QString line
        = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))
        + QStringLiteral(" | ") + msg;

    QPlainTextEdit *view = ui->logText;
    if (view->document()->lineCount() > logLineCap) {
        // The first displayed line and the character after it (for a one-line entry, its line
        // break). A cursor of its own leaves the view's cursor and scroll position alone, and
        // one edit block makes it one change of the document.
        QTextCursor firstLine(view->document());
        firstLine.movePosition(QTextCursor::StartOfLine);
        firstLine.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
        firstLine.beginEditBlock();
        firstLine.removeSelectedText();
        firstLine.deleteChar();
        firstLine.endEditBlock();
    }
    view->moveCursor(QTextCursor::End);
    view->appendPlainText(line);
    logScrollBar->setValue(logScrollBar->maximum());
}

QJsonObject MainWindow::statusReport() const
{
    return {
        {QStringLiteral("state"), relay->stateText()},
        {QStringLiteral("port"), relay->portName()},
        {QStringLiteral("bytesToPinPad"), relay->bytesToPinPad()},
        {QStringLiteral("bytesFromPinPad"), relay->bytesFromPinPad()},
        {QStringLiteral("lastError"), lastError},
        {QStringLiteral("lastErrorTime"), lastErrorTime.toString(Qt::ISODateWithMs)},
        {QStringLiteral("startTime"), startTime.toString(Qt::ISODateWithMs)},
        {QStringLiteral("runSeconds"), startTime.secsTo(QDateTime::currentDateTime())},
    };
}

void MainWindow::setErrorText(const QString &text)
{
    if (!text.isEmpty()) {
        lastError = text;
        lastErrorTime = QDateTime::currentDateTime();
    }
    if (errorLabel)
        errorLabel->setText(text);
    if (trafficLog && !text.isEmpty())
        trafficLog->writeError(text);
}

void MainWindow::setErrorText(const char *text)
{
    setErrorText(QString::fromUtf8(text));
}

void MainWindow::clearErrorText()
{
    if (errorLabel)
        errorLabel->setText(QString());
}
