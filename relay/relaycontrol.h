#pragma once

#include "pinpadport.h"
#include "portreader.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QTimer>

#include <memory>

class QUlmoVexa;

// One run of the relay, from Start to Stop: the driver steps that bring the register into
// pinpad mode and take them back, the virtual port's end (PortReader), the pinpad's end
// (PinPadPort, whose thread makes every channel call), and their recovery: a virtual port that
// went away is reopened once a second, a lost register link is brought back by the pinpad's
// thread. Lives in the GUI thread; start() and stop() call the driver from there, nothing else
// does while the relay runs.
//
// States, in the words of the status bar: "Остановлено", "Работает", "Ожидание порта COMn"
// (the port is away: blocks from the pinpad are dropped) and "Нет связи с ККТ" (the register
// does not answer: blocks from the payment application are dropped). A block is logged and
// counted as relayed once it reached its end: the channel took it, or the virtual port passed it
// on; every other block is logged once with a mark and left out of the byte counts. Stop gives
// the blocks on their way up to 2 s to arrive.
class RelayControl : public QObject
{
    Q_OBJECT

public:
    // `vexa` wraps the driver object, which must outlive this object. The saved choices are read
    // from the settings store `storeFile` (a QSettings native-format name; empty: the
    // application's own store) when a run starts.
    explicit RelayControl(QUlmoVexa *vexa, const QString &storeFile = QString(),
                          QObject *parent = nullptr);
    // Ends the run without taking the register out of pinpad mode: the channel is closed and
    // no channel call is under way on return, so the driver object may be released.
    ~RelayControl() override;

    // Running, waiting for the port, or waiting for the register: Start has been made and
    // Stop not yet.
    bool isActive() const { return active; }
    QString stateText() const;
    qint64 bytesToPinPad() const { return toPinPad; }
    qint64 bytesFromPinPad() const { return fromPinPad; }
    // The virtual port the run uses; while stopped, the one the next Start will open.
    QString portName() const { return active ? port : savedPortName(); }
    // The name of the virtual port the store's "Port" number stands for.
    static QString portNameOf(const QString &number);

public slots:
    // Opens the saved virtual port and brings the register up; a failure shows its text and
    // leaves the relay stopped, except that with no driver object the relay is held (the
    // port stays open, nothing relays) until stop(). A `portNumber` that is not null stands
    // for the store's "Port": the window's choice, which its store may have failed to keep.
    void start(const QString &portNumber = QString());
    // Start for a program that runs unattended: a saved port that cannot be opened yet is
    // waited for, and a register that does not answer yet is brought up later.
    void startUnattended(const QString &portNumber = QString());
    void stop();

signals:
    void activeChanged(bool active);
    void stateChanged(const QString &text);
    void bytesChanged(qint64 toPinPad, qint64 fromPinPad);
    // A text for the error line, and the line's clearing.
    void errorOccurred(const QString &text);
    void errorCleared();
    // Every block either way, as relayed or dropped.
    void blockToPinPad(const QByteArray &data, bool dropped);
    void blockFromPinPad(const QByteArray &data, bool dropped);
    // The blocks' lines for the log view.
    void log(QtMsgType type, const QString &msg);

private slots:
    void onPortLost();
    void retryPort();
    void onLinkLost();
    void onLinkRestored();

private:
    void begin(bool unattended, const QString &portNumber);
    QString savedPortName() const;
    // Start's driver steps up to handing out the channel; also made from the pinpad's thread
    // to bring a lost link back. Throws the failing step's text.
    PinPadChannel *bringUpRegister();
    // Shows why the port cannot be used, unless that is what was shown last.
    void tellPortFailure();
    void setLinkDown(bool down);
    void showState();
    void countBytes(qint64 &count, qint64 bytes);
    void takeThreadReports();

    QUlmoVexa *vexa;
    std::unique_ptr<QSettings> settings;
    PortReader reader;
    PinPadPort pinPad;
    QTimer portRetryTimer;

    bool active = false;
    bool portAway = false;
    bool linkDown = false;
    QString port;
    // What the error line was last told of the port since it was last open.
    QString portFailure;
    qint64 toPinPad = 0;
    qint64 fromPinPad = 0;
    QString shownState;
};
