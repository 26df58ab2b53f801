#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

// The relay's end on the virtual serial port: the payment application holds the other end of
// the pair. Blocks cross unchanged in both directions; each one is logged in hexadecimal, once,
// when its fate is known: a block written here is logged as relayed when the port has passed
// it on whole (Qt's bytesWritten), or as dropped when the port closed first (a block cut short
// there is logged as its two parts); a block read here is logged by the owner once the other
// end took it or dropped it (logToPinPad()), or here when it has nowhere to go (setDropping()).
class PortReader : public QObject
{
    Q_OBJECT

public:
    explicit PortReader(QObject *parent = nullptr);
    ~PortReader() override;

    bool isOpen() const;

    // While set, blocks read from the port have nowhere to go: they are logged as dropped and
    // come out through dataDropped instead of dataReceived.
    void setDropping(bool dropping);

    // The mark that ends the log line of a block that was not relayed.
    static QString droppedMark();
    // The log line of a block for the pinpad, once the pinpad's side took it or dropped it; and
    // of one from the pinpad that never came to the port.
    void logToPinPad(const QByteArray &data, bool dropped);
    void logDroppedFromPinPad(const QByteArray &data);

    // Waits, up to `msecs`, for the port to pass on what it holds; false when some is left.
    // What went is told at the latest by close().
    bool flush(int msecs);

    // The user's text for the serial port's current error, telling apart what Qt gives one error
    // for: a port that would not open for want of rights ("Нет прав на порт COM7") or because
    // another program holds it ("Порт COM7 занят другой программой"), and a port that failed
    // because its entry went away (the pair is gone: "Устройство не найдено").
    QString errorText() const;
    // The text for each of the serial port's errors.
    static QString errorText(QSerialPort::SerialPortError error);

public slots:
    // "COM7" names the port the Windows way; a full path is used as it is.
    bool open(const QString &port);
    void close();
    // Hands the block to the port; what comes of it, dataSent or sendDropped tells. A closed
    // port drops it at once.
    void write(const QByteArray &data);

signals:
    void dataReceived(const QByteArray &data);
    void dataDropped(const QByteArray &data);
    void log(QtMsgType type, const QString &msg);

    // A block given to write() (or its first part) that the port passed on whole; one (or its
    // rest) that it dropped because it was closed before it could. Together they carry every
    // byte given to write(), once, in order.
    void dataSent(const QByteArray &data);
    void sendDropped(const QByteArray &data);

    // The open port has stopped working (the virtual pair went away). Emitted once per open,
    // from the event loop, and only while the port is still open; the serial port keeps
    // raising read errors until it is closed, so the receiver should close it.
    void portLost();

private slots:
    void read();
    void handleError(QSerialPort::SerialPortError error);
    void onBytesWritten(qint64 bytes);

private:
    void logOutgoing(const QByteArray &data, bool dropped);
    void logBlock(const QString &pattern, const QByteArray &data, bool dropped);
    void dropUnsent();

    QSerialPort serial;
    // The port as open() was given it, and where that is.
    QString name;
    QString location;
    bool dropping = false;
    // Blocks given to write() that the port has not yet passed on whole, oldest first, and how
    // much of the first one it has.
    QList<QByteArray> unsent;
    qint64 firstSent = 0;
};
