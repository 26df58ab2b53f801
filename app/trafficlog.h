#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

class RelayControl;

// The traffic log file: every block of the relay with every byte, and the relay's state changes
// and error texts, one line each, in kovrel-traffic.log in a folder of the user's choosing:
//
//     2025-03-14 09:26:53.412 <-- (3б) 02 0A FF
//     2025-03-14 09:26:53.530 --> (1б) 06
//     2025-03-14 09:26:54.120 <-- (2б) сброшено: 02 0B
//     2025-03-14 09:26:54.001 Состояние: Работает
//     2025-03-14 09:26:55.870 Ошибка: Связь потеряна
//
// "<--" is a block from the payment application to the pinpad, "-->" one from the pinpad, as in
// the window's log. Lines are collected in memory and written at least once a second
// (setFlushInterval()) and when the object goes, so the relay never waits for the disk. At the
// size limit the file becomes kovrel-traffic.log.1, the older ones move up to .5 and the oldest
// is dropped; a file that cannot be moved aside takes no more lines, so the folder never holds
// more than six limits.
// The files are the owner's alone (0600), and so is a folder made here (0700). The file is
// opened never through a symbolic link and only when it is a regular file of the program's user;
// one left open to others (by an older version, say) is closed to them, and so are its old
// copies; anything else in its place is refused as a failure of the disk is. A failing disk
// loses lines, never part of one, but never stops the relay: failed() says so once, writing
// and rotating are tried again at the next flush, and the lines lost meanwhile are counted in
// the file.
class TrafficLog : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 defaultSizeLimit = 10 * 1024 * 1024;
    static constexpr int keptFiles = 5;

    explicit TrafficLog(const QString &folder, qint64 sizeLimit = defaultSizeLimit,
                        QObject *parent = nullptr);
    ~TrafficLog() override;

    QString fileName() const;
    // How long lines are collected before they are written (1000 ms unless set); 0 writes each
    // line at once, for a process that may be ended at any moment.
    void setFlushInterval(int milliseconds);
    // The text of the failure failed() told, while no write has succeeded since; else empty.
    QString failure() const { return failing ? failureText : QString(); }
    // The file, with its full path, that a log of `folder` writes.
    static QString fileNameIn(const QString &folder);

    // Takes the relay's blocks and state changes from now on; error texts come from whoever
    // shows them (writeError). relay->disconnect(log) ends it.
    void follow(RelayControl *relay);

public slots:
    // A dropped block (not relayed: the other end was away) is marked "сброшено".
    void writeToPinPad(const QByteArray &block, bool dropped = false);
    void writeFromPinPad(const QByteArray &block, bool dropped = false);
    void writeState(const QString &text);
    void writeError(const QString &text);
    void flush();

signals:
    // The log stopped being written; the text is for the error line. Emitted from the event
    // loop, once per failure, not for every line lost.
    void failed(const QString &text);
    // Lines are written again after a failure. Emitted from the event loop, after failed().
    void recovered();

private:
    void writeBlock(const char *direction, const QByteArray &block, bool dropped);
    void writeLine(const QString &text);
    QByteArray stamp();
    void append(const QByteArray &entry);
    bool openFile();
    // Makes the folder, and its parents as needed; false with the system's reason.
    bool makeFolder(QString *reason);
    QString copyName(int n) const;
    // Platform code: trafficlog_unix.cpp, trafficlog_win.cpp.
    // Opens the file to append to, the owner's alone, and closes its old copies to other users;
    // false, with the reason, when what is in the file's place must not take the lines.
    bool openOwnerOnly(QString *reason);
    // Whether the open file is still the one under the file's name.
    bool fileInPlace() const;
    // Moves the file aside and opens a new one; false, with the failure reported, when it
    // cannot be moved.
    bool rotate();
    void fail(const QString &reason);
    void report(const QString &reason);

    QString folder;
    qint64 sizeLimit;
    QFile file;
    // Lines not yet written, and the size of what the current file holds.
    QByteArray pending;
    qint64 fileSize = 0;
    QTimer flushTimer;
    // A failure has been reported and no write has succeeded since; its text.
    bool failing = false;
    QString failureText;
    // The file is at its limit and could not be moved aside.
    bool rotationBlocked = false;
    int lostLines = 0;
    // The time stamp's text up to the milliseconds, and the second it is for.
    QByteArray stampPrefix;
    qint64 stampSecond = -1;
};
