#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "relayclient.h"
#include "systemlog.h"
#include "trafficlog.h"
#include "vexasettingsdialog.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QScrollBar>
#include <QSettings>
#include <QTextCursor>
#include <QTimer>

#include <memory>
#include <utility>

namespace {
// The log view keeps about this many lines; the oldest displayed line goes first.
constexpr int logLineCap = 500;
// What the relay's process gets to stop the relay and go, of the 5 s the program has to end.
constexpr int hostShutdownMillis = 4500;
// The window shows after this long at the latest, whatever the relay's process is doing.
constexpr int showLatestMillis = 3000;
} // namespace

MainWindow::MainWindow(const QString &trafficLogFolder, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , errorLabel(nullptr)
    , relayStateLabel(nullptr)
    , relayBytesLabel(nullptr)
    , relay(std::make_unique<RelayClient>(QSettings().fileName(), trafficLogFolder))
    , trafficLogFolder(trafficLogFolder)
    , logScrollBar(nullptr)
{
    ui->setupUi(this);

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

    connect(relay.get(), &RelayClient::log, this, &MainWindow::onLog);
    connect(this, &MainWindow::log, this, &MainWindow::onLog);
    connect(relay.get(), &RelayClient::activeChanged, this, &MainWindow::showRelayActive);
    connect(relay.get(), &RelayClient::stateChanged, this, &MainWindow::showRelayState);
    connect(relay.get(), &RelayClient::bytesChanged, this, &MainWindow::showRelayBytes);
    // The relay's own texts are in the traffic file already.
    connect(relay.get(), &RelayClient::errorOccurred, this, &MainWindow::showError);
    connect(relay.get(), &RelayClient::errorCleared, this, &MainWindow::clearErrorText);
    connect(relay.get(), &RelayClient::answered, this, &MainWindow::onDriverAnswer);
    connect(relay.get(), &RelayClient::loadFailed, this, &MainWindow::onLoadFailed);
    connect(relay.get(), &RelayClient::shutDownDone, this, [this] {
        ended = true;
        close();
        emit shutDownDone();
    });
    showRelayActive(false);
    showRelayState(relay->stateText());

    // A font in which the Cyrillic б of "(11б)" is not taken for the digit 6: Noto Sans Mono
    // (Debian's fonts-noto-mono), whose б shows its flag above the digits from 10 points on;
    // else Courier New, as on Windows. Debian gives DejaVu Sans Mono for Courier New, which
    // draws the two alike at any size.
    QFont logFont = ui->logText->font();
    logFont.setFamilies({QStringLiteral("Noto Sans Mono"), QStringLiteral("Courier New")});
    logFont.setStyleHint(QFont::TypeWriter);
    logFont.setPointSize(10);
    ui->logText->setFont(logFont);
    logScrollBar = ui->logText->verticalScrollBar();
    relay->launch();
}

MainWindow::~MainWindow()
{
    // The relay's process goes first: nothing it says reaches a window that is going.
    relay.reset();
    delete ui;
}

void MainWindow::showWhenReady(bool minimized)
{
    const auto show = [this, minimized, shown = std::make_shared<bool>(false)] {
        if (ended || std::exchange(*shown, true))
            return;
        if (minimized)
            showMinimized();
        else
            QMainWindow::show();
    };
    connect(relay.get(), &RelayClient::settled, this, show);
    QTimer::singleShot(showLatestMillis, this, show);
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

void MainWindow::shutDown(const QString &reason)
{
    if (shuttingDown)
        return;
    shuttingDown = true;
    ending = reason;
    relay->shutDown(hostShutdownMillis);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (ended) {
        event->accept();
        return;
    }
    // The window stays until the relay has stopped, as Stop stops it, or been given up.
    event->ignore();
    shutDown(tr("окно закрыто"));
}

void MainWindow::on_pbtnVexaSettings_clicked()
{
    // The dialog opens with what the driver has when the answer comes.
    if (!settingsRequest)
        settingsRequest = relay->ask(QStringLiteral("read"));
}

void MainWindow::onDriverAnswer(quint32 id, const QString &failure, const QVariantMap &values)
{
    if (id != settingsRequest)
        return;
    settingsRequest = 0;
    if (!failure.isNull()) {
        setErrorText(failure);
        return;
    }
    // From the event loop: the dialog's own loop must not run inside the link's reading.
    QMetaObject::invokeMethod(
        this,
        [this, values] {
            VexaSettingsDialog dialog(relay.get(), values, this);
            dialog.exec();
            // Cleared, or why the choices the driver took are not kept for the next run.
            setErrorText(dialog.storeError());
        },
        Qt::QueuedConnection);
}

void MainWindow::onLoadFailed(const QString &text)
{
    // Without its driver library the program can do nothing.
    ended = true;
    ending = tr("драйвер ККТ не загружен");
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            QMessageBox::critical(this, tr("Ошибка"), text, QMessageBox::Ok);
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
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
    QJsonObject status{
        {QStringLiteral("state"), relay->stateText()},
        {QStringLiteral("port"), relay->portName()},
        {QStringLiteral("bytesToPinPad"), relay->bytesToPinPad()},
        {QStringLiteral("bytesFromPinPad"), relay->bytesFromPinPad()},
        {QStringLiteral("lastError"), lastError},
        {QStringLiteral("lastErrorTime"), lastErrorTime.toString(Qt::ISODateWithMs)},
    };
    // The relay's run, while it runs.
    if (relay->startTime() >= 0) {
        const QDateTime relayStart = QDateTime::fromMSecsSinceEpoch(relay->startTime());
        status.insert(QStringLiteral("relayStartTime"), relayStart.toString(Qt::ISODateWithMs));
        status.insert(QStringLiteral("relaySeconds"),
                      relayStart.secsTo(QDateTime::currentDateTime()));
    }
    // The traffic file, once the relay's process has said how it is: named as written only
    // when it is.
    const std::optional<QString> trafficFailure = relay->trafficFileFailure();
    if (trafficFailure) {
        status.insert(QStringLiteral("trafficFile"), TrafficLog::fileNameIn(trafficLogFolder));
        if (!trafficFailure->isEmpty())
            status.insert(QStringLiteral("trafficFailure"), *trafficFailure);
    }
    return status;
}

void MainWindow::setErrorText(const QString &text)
{
    showError(text);
    if (!text.isEmpty()) {
        qCWarning(programLog).noquote() << SystemLog::failureLine(text);
        relay->note(text);
    }
}

void MainWindow::showError(const QString &text)
{
    if (!text.isEmpty()) {
        lastError = text;
        lastErrorTime = QDateTime::currentDateTime();
    }
    if (errorLabel)
        errorLabel->setText(text);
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
