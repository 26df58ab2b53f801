#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "exception.h"
#include "qulmovexa.h"
#include "trafficlog.h"
#include "vexasettingsdialog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>
#include <cstdlib>

namespace {
// The log view keeps about this many lines; the oldest displayed line goes first.
constexpr int logLineCap = 500;
// The driver interface version the program is written for.
constexpr int vexaInterfaceVersion = 14;
// The register's mode in which it passes pinpad bytes through its channel.
constexpr int pinPadMode = 2;
// A lost virtual port is reopened this often.
constexpr int portRetryMillis = 1000;
// A lost register link is brought back after this long, the wait doubling up to the last.
constexpr int firstLinkRetryMillis = 2000;
constexpr int lastLinkRetryMillis = 10000;
} // namespace

QString programFolder()
{
    static QString folder;
    if (QCoreApplication::instance())
        folder = QCoreApplication::applicationDirPath() + QDir::separator();
    return folder;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , vexaInterface(nullptr)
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
    showRelayState();

    const QPixmap logo(QStringLiteral(":/images/mirta_logo_small.bmp"));
    ui->lbImage->setPixmap(logo);
    ui->lbImage->setMask(logo.mask());

    QFile styleSheet(QStringLiteral(":/qss/KovrelUtil.qss"));
    if (styleSheet.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(styleSheet.readAll().constData()));

    bringUpDriver();

    connect(&reader, &PortReader::dataReceived, &port, &PinPadPort::write);
    connect(&port, &PinPadPort::dataReaded, &reader, &PortReader::write);
    connect(&reader, &PortReader::written, &port, &PinPadPort::delivered);
    connect(&port, &PinPadPort::log, this, &MainWindow::onLog);
    connect(&reader, &PortReader::log, this, &MainWindow::onLog);
    connect(this, &MainWindow::log, this, &MainWindow::onLog);
    connect(&reader, &PortReader::portLost, this, &MainWindow::onPortLost);
    // From the worker, or from a write in this thread with the worker's lock held: queued, so
    // that the handler may end the worker's run.
    connect(&port, &PinPadPort::linkLost, this, &MainWindow::onLinkLost, Qt::QueuedConnection);
    // Blocks count when they have somewhere to go.
    connect(&reader, &PortReader::dataReceived, this, [this](const QByteArray &data) {
        if (!linkDown) {
            bytesToPinPad += data.size();
            showRelayBytes();
        }
    });
    connect(&port, &PinPadPort::dataReaded, this, [this](const QByteArray &data) {
        if (!portAway) {
            bytesFromPinPad += data.size();
            showRelayBytes();
        }
    });

    portRetryTimer.setInterval(portRetryMillis);
    connect(&portRetryTimer, &QTimer::timeout, this, &MainWindow::retryPort);
    linkRetryTimer.setSingleShot(true);
    connect(&linkRetryTimer, &QTimer::timeout, this, &MainWindow::retryLink);

    logScrollBar = ui->logText->verticalScrollBar();
}

MainWindow::~MainWindow()
{
    if (vexaInterface) {
        // The worker must be out of its loop before the driver object, and with it the
        // channel, goes away.
        endWorker();
        library->releaseInterface(vexaInterface);
    }
    delete ui;
    // The members go in reverse order: the worker, the port, the store, the wrapper, and last
    // the loader, which unloads the driver library.
}

void MainWindow::loadDriver()
{
    library = std::make_unique<BREVLibrary<IVexa>>(programFolder() + QStringLiteral("/vexa"),
                                                   QStringLiteral("Vexa"));
    if (!library->loadLibrary()) {
        QMessageBox::critical(this, tr("Ошибка"),
                              tr("Ошибка загрузки библиотеки %1\n%2")
                                  .arg(library->fileName(), library->errorString()),
                              QMessageBox::Ok);
        std::exit(0);
    }
    vexaInterface = library->createInterface(vexaInterfaceVersion);
    vexa = std::make_unique<QUlmoVexa>(vexaInterface);
}

void MainWindow::applySavedDriverSettings()
{
    const QString saved = settings.value(QStringLiteral("BREV9/Settings"), QVariant()).toString();
    if (!saved.isEmpty())
        vexa->checkResult(vexa->device()->setDeviceSettings(toDriverText(saved).c_str()));
}

void MainWindow::bringUpDriver()
{
    // A driver that refuses a step, or no driver object at all, must not keep the window from
    // opening, nor the other steps from being made: the first failure's text goes to the error
    // line, and the user can still fix the settings or close the program.
    QString firstFailure;
    const auto step = [&firstFailure](const auto &call) {
        try {
            call();
        } catch (const std::exception &e) {
            if (firstFailure.isNull())
                firstFailure = QString::fromUtf8(e.what());
        }
    };
    step([this] { applySavedDriverSettings(); });
    step([this] {
        vexa->checkResult(vexa->device()->setDeviceSingleSetting(
            toDriverText(QStringLiteral("SearchDir")).c_str(),
            toDriverText(programFolder()).c_str()));
    });
    step([this] { vexa->checkResult(vexa->device()->applySingleSettings()); });
    if (!firstFailure.isNull())
        setErrorText(firstFailure);
}

void MainWindow::on_pbtnStartStop_clicked()
{
    if (relayActive)
        stopRelay();
    else
        startRelay(false);
}

void MainWindow::setTrafficLog(TrafficLog *log)
{
    if (trafficLog) {
        reader.disconnect(trafficLog);
        port.disconnect(trafficLog);
        disconnect(trafficLog);
        trafficLog->disconnect(this);
    }
    trafficLog = log;
    if (!log)
        return;
    connect(&reader, &PortReader::dataReceived, log, &TrafficLog::writeToPinPad);
    connect(&port, &PinPadPort::dataReaded, log, &TrafficLog::writeFromPinPad);
    connect(this, &MainWindow::relayStateChanged, log, &TrafficLog::writeState);
    connect(log, &TrafficLog::failed, this, qOverload<const QString &>(&MainWindow::setErrorText));
}

void MainWindow::startRelayUnattended()
{
    if (!relayActive)
        startRelay(true);
}

void MainWindow::startRelay(bool unattended)
{
    portName = tr("COM%1").arg(settings.value(QStringLiteral("Port"), QVariant()).toString());
    portAway = !reader.open(portName);
    if (portAway) {
        setErrorText(reader.errorText());
        if (!unattended)
            return;
        portRetryTimer.start();
    }
    relayActive = true;
    linkDown = false;
    bytesToPinPad = 0;
    bytesFromPinPad = 0;
    ui->pbtnStartStop->setText(tr("Стоп"));
    ui->pbtnVexaSettings->setEnabled(false);
    try {
        connectRegister();
        if (!portAway)
            clearErrorText();
    } catch (const DeviceNotFoundException &e) {
        // Held: the port stays open and the buttons keep the running look; the next click stops.
        setErrorText(e.what());
        linkDown = true;
    } catch (const std::exception &e) {
        setErrorText(e.what());
        if (unattended)
            awaitLink();
        else
            stopRelay();
    }
    showRelayState();
}

// Start's steps after the virtual port: pinpad mode, connect, take the channel, open it, and a
// new run of the worker. Throws the failing step's text.
void MainWindow::connectRegister()
{
    vexa->checkResult(vexa->device()->setPinPadMode(pinPadMode));
    vexa->checkResult(vexa->device()->setDeviceEnabled(1));
    PinPadChannel *channel = nullptr;
    vexa->device()->getPinPadChannel(&channel);
    // Without a channel the worker would poll nothing while the buttons say it runs.
    if (!channel)
        throw Exception(tr("Драйвер не предоставил канал пин-пада"));

    // A previous run still in its last pass must not poll the new channel.
    port.endRun();
    port.setChannel(channel);
    port.close();
    port.setFixedPoll(settings.value(QStringLiteral("Relay/FixedPoll"), false).toBool());
    if (!port.open())
        throw Exception(tr("Не удалось открыть канал пин-пада"));
    port.start(QThread::InheritPriority);
    linkDown = false;
}

void MainWindow::stopRelay()
{
    relayActive = false;
    portAway = false;
    linkDown = false;
    portRetryTimer.stop();
    linkRetryTimer.stop();
    showRelayState();
    try {
        reader.close();
        ui->pbtnStartStop->setText(tr("Старт"));
        ui->pbtnVexaSettings->setEnabled(true);
        port.close();
        vexa->checkResult(vexa->device()->setDeviceEnabled(0));
    } catch (const DeviceNotFoundException &e) {
        setErrorText(e.what());
    } catch (const std::exception &e) {
        setErrorText(e.what());
    }
}

void MainWindow::on_pbtnVexaSettings_clicked()
{
    try {
        vexa->device();
        VexaSettingsDialog dialog(vexaInterface, this);
        dialog.exec();
        // Cleared, or why the choices the driver took are not kept for the next run.
        setErrorText(dialog.storeError());
    } catch (const DeviceNotFoundException &e) {
        setErrorText(e.what());
    } catch (const std::exception &e) {
        setErrorText(e.what());
    }
}

void MainWindow::onPortLost()
{
    // The virtual pair went away under a running relay: the register stays connected and the
    // worker runs on, while the port is reopened once a second.
    setErrorText(reader.errorText());
    reader.close();
    portAway = true;
    portRetryTimer.start();
    showRelayState();
}

void MainWindow::retryPort()
{
    if (!reader.open(portName))
        return;
    portRetryTimer.stop();
    portAway = false;
    if (!linkDown)
        clearErrorText();
    showRelayState();
}

void MainWindow::onLinkLost()
{
    if (!relayActive || linkDown)
        return;
    // The channel answers nothing: end the worker's run and bring the register back from this
    // thread, which makes every driver call. Until then blocks from the payment application
    // have nowhere to go and are dropped.
    endWorker();
    awaitLink();
    showRelayState();
}

void MainWindow::awaitLink()
{
    linkDown = true;
    port.setChannel(nullptr);
    linkRetryTimer.start(firstLinkRetryMillis);
}

void MainWindow::retryLink()
{
    try {
        connectRegister();
        if (!portAway)
            clearErrorText();
    } catch (const std::exception &e) {
        setErrorText(e.what());
        port.setChannel(nullptr);
        linkRetryTimer.start(std::min(2 * linkRetryTimer.interval(), lastLinkRetryMillis));
    }
    showRelayState();
}

void MainWindow::showRelayState()
{
    const QString state = !relayActive ? tr("Остановлено")
        : portAway                     ? tr("Ожидание порта %1").arg(portName)
        : linkDown                     ? tr("Нет связи с ККТ")
                                       : tr("Работает");
    relayStateLabel->setText(state);
    relayBytesLabel->setVisible(relayActive);
    showRelayBytes();
    if (state != shownState) {
        shownState = state;
        emit relayStateChanged(state);
    }
}

void MainWindow::showRelayBytes()
{
    relayBytesLabel->setText(
        tr("К пин-паду: %1 б, от пин-пада: %2 б").arg(bytesToPinPad).arg(bytesFromPinPad));
}

void MainWindow::endWorker()
{
    try {
        port.close();
    } catch (const std::exception &) {
        // The channel's own close failed; polling has stopped all the same.
    }
    port.endRun();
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

void MainWindow::setErrorText(const QString &text)
{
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
