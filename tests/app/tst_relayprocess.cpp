// The window with the relay in its own process, against the simulated driver's worst: a driver
// that crashes or hangs in a call while relaying, calls that block on a lost link while Stop
// waits for them, and a relay process that keeps dying at its start. The window answers
// throughout, and the relay comes back by itself.

#include "applicationnames.h"
#include "filetext.h"
#include "mainwindow.h"
#include "relayclient.h"
#include "remotevexa.h"
#include "virtualpair.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSerialPort>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>

class tst_RelayProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void driverFailureMidRelay_data();
    void driverFailureMidRelay();
    void stopPendingWhileDriverBlocks();
    void hostDyingAtStartIsRetriedWithGrowingWaits();
    void hostDyingUnderDialogBox();
    void requestAnsweredWhenNoHostComesUp();

private:
    // A window with its relay's process, steered through `vexa`, writing the traffic file.
    void makeWindow();
    void clickStartStop() { window->findChild<QPushButton *>(QStringLiteral("pbtnStartStop"))->click(); }
    QString buttonText() const
    {
        return window->findChild<QPushButton *>(QStringLiteral("pbtnStartStop"))->text();
    }
    QString label(const char *name) const
    {
        return window->findChild<QLabel *>(QLatin1String(name))->text();
    }
    QString stateText() const { return label("relayStateLabel"); }
    QString errorText() const { return label("errorLabel"); }
    QString trafficFile() const { return folder->filePath(QStringLiteral("kovrel-traffic.log")); }
    // A block from the payment end comes back from the echoing pinpad.
    bool echoes(const QByteArray &block);

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<QTemporaryDir> control;
    std::unique_ptr<VirtualPair> pair;
    std::unique_ptr<RemoteVexa> vexa;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QSerialPort> paymentEnd;
};

void tst_RelayProcess::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    setApplicationNames();
    QCoreApplication::setApplicationName(QStringLiteral("tst_relayprocess"));
}

void tst_RelayProcess::init()
{
    QSettings().clear();
    QSettings().setValue(QStringLiteral("Port"), 7);
    folder = std::make_unique<QTemporaryDir>();
    control = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid() && control->isValid());
    vexa = std::make_unique<RemoteVexa>(control->path());
    pair = std::make_unique<VirtualPair>();
    QVERIFY2(pair->isReady(), qPrintable(pair->errorString()));
    pair->useAsPortFolder();
}

void tst_RelayProcess::cleanup()
{
    paymentEnd.reset();
    window.reset();
    pair.reset();
    vexa.reset();
    control.reset();
    folder.reset();
    qunsetenv("KOVREL_SIM_CONTROL");
    qunsetenv("KOVREL_SIM_CRASH");
    QSettings().clear();
}

void tst_RelayProcess::makeWindow()
{
    qputenv(vexa->environment().first.toUtf8(), vexa->environment().second.toUtf8());
    window = std::make_unique<MainWindow>(folder->path());
}

bool tst_RelayProcess::echoes(const QByteArray &block)
{
    if (!paymentEnd) {
        paymentEnd = std::make_unique<QSerialPort>(pair->path(QStringLiteral("COM8")));
        if (!paymentEnd->open(QIODevice::ReadWrite))
            return false;
    }
    paymentEnd->readAll();
    paymentEnd->write(block);
    QByteArray back;
    QDeadlineTimer deadline(10000);
    while (back.size() < block.size() && !deadline.hasExpired()) {
        QTest::qWait(10);
        back += paymentEnd->readAll();
    }
    return back == block;
}

void tst_RelayProcess::driverFailureMidRelay_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("errorLine");

    QTest::newRow("crash in a channel read")
        << QStringLiteral("crash") << QStringLiteral("Процесс связи с ККТ завершился аварийно");
    QTest::newRow("channel read that never returns")
        << QStringLiteral("hang") << QStringLiteral("Драйвер ККТ не отвечает");
}

void tst_RelayProcess::driverFailureMidRelay()
{
    QFETCH(QString, failure);
    QFETCH(QString, errorLine);

    QSettings().setValue(QStringLiteral("Driver/CallLimit"), 1500);
    makeWindow();
    clickStartStop();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Работает"), 20000);
    QVERIFY(echoes("before"));

    QSignalSpy states(window->relayClient(), &RelayClient::stateChanged);
    if (failure == QLatin1String("crash"))
        vexa->crash(QStringLiteral("read"), 1);
    else
        vexa->hang(QStringLiteral("read"), 1);

    // The payment in flight is lost with the process; the next one goes through a new one. The
    // error line says why until the relay is back (the last error stays for --status).
    QTRY_COMPARE_WITH_TIMEOUT(window->statusReport().value(QStringLiteral("lastError")).toString(),
                              errorLine, 20000);
    QCOMPARE(buttonText(), QStringLiteral("Стоп"));
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Работает"), 20000);
    QVERIFY(states.contains({QStringLiteral("Перезапуск связи с ККТ")}));
    QVERIFY(echoes("after"));
    // The traffic file says what happened, then the relay's return and its blocks. (What the
    // ended process had not yet written out, up to a second of it, is lost with it.)
    QTRY_VERIFY_WITH_TIMEOUT(fileText(trafficFile()).contains(QStringLiteral("--> (5б) 61 66 74 65 72")),
                             10000);
    const QString traffic = fileText(trafficFile());
    const qsizetype reason = traffic.indexOf(QStringLiteral("Ошибка: ") + errorLine);
    QVERIFY2(reason >= 0 && traffic.indexOf(QStringLiteral("Состояние: Работает"), reason) > reason,
             qPrintable(traffic));

    // The new process takes Stop as the first did.
    clickStartStop();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Остановлено"), 20000);
    QCOMPARE(buttonText(), QStringLiteral("Старт"));
}

void tst_RelayProcess::stopPendingWhileDriverBlocks()
{
    makeWindow();
    clickStartStop();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Работает"), 20000);

    // The register gone: closing the channel and disconnecting each wait out a 2 s time-out.
    vexa->linkTimeout(2000);
    vexa->setReachable(false);
    clickStartStop();
    // At once, and the window keeps answering while the driver blocks.
    QCOMPARE(buttonText(), QStringLiteral("Старт"));
    QCOMPARE(stateText(), QStringLiteral("Остановка…"));
    int beats = 0;
    QTimer beat;
    connect(&beat, &QTimer::timeout, this, [&beats] { ++beats; });
    beat.start(10);
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Остановлено"), 30000);
    QVERIFY(beats > 0);
    // Stop's steps were all made, in order.
    const std::optional<QStringList> calls = vexa->driverCalls();
    QVERIFY(calls);
    const qsizetype closed = calls->lastIndexOf(QStringLiteral("close()"));
    QVERIFY2(closed >= 0 && calls->indexOf(QStringLiteral("setDeviceEnabled(0)"), closed) > closed,
             qPrintable(calls->join(' ')));

    // A Start after it works as ever once the register is back.
    vexa->setReachable(true);
    clickStartStop();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Работает"), 20000);
    QVERIFY(echoes("again"));
}

void tst_RelayProcess::hostDyingAtStartIsRetriedWithGrowingWaits()
{
    // Every relay process crashes as it brings the register up.
    qputenv("KOVREL_SIM_CRASH", "setPinPadMode");
    makeWindow();
    QSignalSpy states(window->relayClient(), &RelayClient::stateChanged);
    window->startRelayUnattended();

    QTRY_VERIFY_WITH_TIMEOUT(states.contains({QStringLiteral("Перезапуск связи с ККТ через 2 с")}),
                             30000);
    // Once at once, then after 1 s, then 2 s: never in a tight loop.
    QStringList seen;
    for (const QList<QVariant> &state : states)
        seen << state.at(0).toString();
    seen = seen.filter(QStringLiteral("Перезапуск"));
    seen.removeDuplicates();
    QCOMPARE(seen.mid(0, 3), (QStringList{QStringLiteral("Перезапуск связи с ККТ"),
                                         QStringLiteral("Перезапуск связи с ККТ через 1 с"),
                                         QStringLiteral("Перезапуск связи с ККТ через 2 с")}));
    QCOMPARE(errorText(), QStringLiteral("Процесс связи с ККТ завершился аварийно"));
    QCOMPARE(buttonText(), QStringLiteral("Стоп"));

    // Stop ends the retries: nothing is to be brought back.
    clickStartStop();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Остановлено"), 20000);
    QCOMPARE(buttonText(), QStringLiteral("Старт"));
}

void tst_RelayProcess::hostDyingUnderDialogBox()
{
    // The connection check fails at once, and its box opens from the host's answer.
    vexa->setReachable(false);
    makeWindow();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Остановлено"), 20000);

    // The dialog and its box run loops of their own: each step is taken from a timer. While the
    // box is open the host dies; the box is closed once the window has heard it.
    const QByteArray store = QSettings().fileName().toUtf8();
    int step = 0;
    QTimer act;
    connect(&act, &QTimer::timeout, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (step == 0 && modal && !box) {
            modal->findChild<QPushButton *>(QStringLiteral("pbtnCheckConnection"))->click();
            step = 1;
        } else if (step == 1 && box) {
            for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
                if (!commandLine.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray arguments = commandLine.readAll();
                if (arguments.contains("KovrelRelayHost") && arguments.contains(store)
                    && ::kill(pid.toInt(), SIGKILL) == 0)
                    step = 2;
            }
        } else if (step == 2 && box
                   && window->statusReport().value(QStringLiteral("lastError")).toString()
                       == QStringLiteral("Процесс связи с ККТ завершился аварийно")) {
            box->accept();
            step = 3;
        } else if (step == 3 && modal && !box) {
            qobject_cast<QDialog *>(modal)->reject();
            step = 4;
        }
    });
    act.start(20);
    window->findChild<QPushButton *>(QStringLiteral("pbtnVexaSettings"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(step, 4, 30000);
    act.stop();

    // The window lives on, with a new host.
    vexa->setReachable(true);
    clickStartStop();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(), QStringLiteral("Работает"), 20000);
}

void tst_RelayProcess::requestAnsweredWhenNoHostComesUp()
{
    // Every relay process crashes as it loads the driver, before it can take a request: the
    // settings dialog's is answered with why, not left waiting for good.
    qputenv("KOVREL_SIM_CRASH", "CreateVexaInterface");
    makeWindow();
    QSignalSpy answers(window->relayClient(), &RelayClient::answered);
    const quint32 id = window->relayClient()->ask(QStringLiteral("read"));
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 20000);
    QCOMPARE(answers.at(0).at(0).toUInt(), id);
    QCOMPARE(answers.at(0).at(1).toString(),
             QStringLiteral("Процесс связи с ККТ завершился аварийно"));
}

QTEST_MAIN(tst_RelayProcess)
#include "tst_relayprocess.moc"
