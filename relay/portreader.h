#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

// The relay's end on the virtual serial port: the payment application holds the other end of
// the pair. Blocks cross unchanged in both directions; each one is logged in hexadecimal.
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
    // Logs a block taken from the port earlier that the other side dropped after all.
    void logDropped(const QByteArray &data);

    // The user's text for the serial port's current error.
    QString errorText() const;
    static QString errorText(QSerialPort::SerialPortError error);

public slots:
    // "COM7" names the port the Windows way; a full path is used as it is.
    bool open(const QString &port);
    void close();
    // Returns whether the port took the block; a closed port drops it, and its line is marked.
    bool write(const QByteArray &data);

signals:
    void dataReceived(const QByteArray &data);
    void dataDropped(const QByteArray &data);
    void log(QtMsgType type, const QString &msg);

    // This many bytes of the blocks given to write() are done with: passed on to the port, or
    // dropped because it was closed before they could be.
    void written(qint64 bytes);

    // The open port has stopped working (the virtual pair went away). Emitted once per open,
    // from the event loop, and only while the port is still open; the serial port keeps
    // raising read errors until it is closed, so the receiver should close it.
    void portLost();

private slots:
    void read();
    void handleError(QSerialPort::SerialPortError error);

private:
    void logIncoming(const QByteArray &data, bool dropped);
    void logBlock(const QString &pattern, const QByteArray &data, bool dropped);

    QSerialPort serial;
    bool dropping = false;
};
