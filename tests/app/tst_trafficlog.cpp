// The traffic log file: its lines, its rotation, what it finds in its place, a disk that fails
// under it; and the window feeding it from a relay on a real virtual pair with the simulated
// driver.

#include "applicationnames.h"
#include "filesizelimit.h"
#include "filetext.h"
#include "kovrelprocess.h"
#include "mainwindow.h"
#include "smalldisk.h"
#include "trafficlog.h"
#include "vexa_testing.h"
#include "virtualpair.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString logName = QStringLiteral("kovrel-traffic.log");

// Every byte value in turn.
QByteArray pattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char(i);
    return data;
}

// "0A FF 00" for three bytes.
QString spaced(const QByteArray &data)
{
    QStringList bytes;
    for (const char byte : data)
        bytes << QString::asprintf("%02X", quint8(byte));
    return bytes.join(QLatin1Char(' '));
}

// The file's lines without their time stamps, after checking that each has one.
QStringList entries(const QString &path)
{
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    QStringList found;
    for (const QString &line : fileText(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = stamp.match(line);
        if (!match.hasMatch())
            return {QStringLiteral("no time stamp: ") + line};
        found << line.mid(match.capturedLength());
    }
    return found;
}

// The permission bits of a file or folder.
int mode(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777)
                                                                     : -1;
}

// What is at a place, not following a link: its kind, mode, owner and first line.
QString describe(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("missing");
    const QString bits = QString::asprintf("%04o", unsigned(status.st_mode & 07777));
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("link");
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("folder ") + bits;
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("fifo ") + bits;
    return QStringLiteral("file %1 %2: %3")
        .arg(bits, status.st_uid == ::geteuid() ? QStringLiteral("ours") : QStringLiteral("other"),
             fileText(path).section(QLatin1Char('\n'), 0, 0));
}

// A file holding `text`, with the permission bits `bits` whatever the umask.
bool makeFile(const QString &path, const QByteArray &text, int bits)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size()
        && ::chmod(QFile::encodeName(path).constData(), mode_t(bits)) == 0;
}

// Fills the disk under `path` with that one file, until the disk says it has no room.
bool fillDisk(const QString &path)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray chunk(4096, 'x');
    while (filler.write(chunk) > 0) {
    }
    return filler.error() == QFileDevice::ResourceError;
}

} // namespace

class tst_TrafficLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void blockLines_data();
    void blockLines();
    void stateAndErrorLines();
    void writtenWithinASecond();
    void rotation();
    void existingFileContinues();
    void rotationBlocked();
    void privateFiles_data();
    void privateFiles();
    void whatIsInPlace_data();
    void whatIsInPlace();
    void linkPutInPlaceWhileOpen();
    void failingDisk_data();
    void failingDisk();
    void diskComesBack();
    void shortWriteKeepsWholeLines();
    void programSaysFailureOnce();

    void windowFeedsLog();
    void relayGoesOnWhenLogFails();

private:
    void startRelay(const QString &trafficFolder);
    QString errorText() const
    {
        return window->findChild<QLabel *>(QStringLiteral("errorLabel"))->text();
    }
    QString logFile() const { return folder->filePath(logName); }

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<VirtualPair> pair;
    std::unique_ptr<MainWindow> window;
};

void tst_TrafficLog::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    setApplicationNames();
    QCoreApplication::setApplicationName(QStringLiteral("tst_trafficlog"));
}

void tst_TrafficLog::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void tst_TrafficLog::cleanup()
{
    window.reset();
    pair.reset();
    folder.reset();
    QSettings().clear();
}

void tst_TrafficLog::blockLines_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("toPinPad");

    for (const int size : {1, 10, 11, 3000}) {
        QTest::addRow("%d bytes to the pinpad", size) << size << true;
        QTest::addRow("%d bytes from the pinpad", size) << size << false;
    }
}

void tst_TrafficLog::blockLines()
{
    QFETCH(int, size);
    QFETCH(bool, toPinPad);

    const QByteArray block = pattern(size);
    {
        TrafficLog log(folder->path());
        if (toPinPad)
            log.writeToPinPad(block);
        else
            log.writeFromPinPad(block);
    }
    const QStringList lines = entries(logFile());
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("Журнал начат: tst_trafficlog " KOVREL_VERSION));
    QCOMPARE(lines[1], QStringLiteral("%1 (%2б) %3")
                           .arg(toPinPad ? "<--" : "-->")
                           .arg(size)
                           .arg(spaced(block)));
}

void tst_TrafficLog::stateAndErrorLines()
{
    {
        TrafficLog log(folder->path());
        log.writeState(QStringLiteral("Работает"));
        log.writeToPinPad("\x06");
        log.writeError(QStringLiteral("Связь потеряна"));
        log.writeState(QStringLiteral("Ожидание порта COM7"));
    }
    QCOMPARE(entries(logFile()).mid(1),
             (QStringList{"Состояние: Работает", "<-- (1б) 06", "Ошибка: Связь потеряна",
                          "Состояние: Ожидание порта COM7"}));
}

void tst_TrafficLog::writtenWithinASecond()
{
    TrafficLog log(folder->path());
    log.writeFromPinPad("\x15");
    // Collected, not written while the relay hands the block on...
    QVERIFY(!fileText(logFile()).contains(QStringLiteral("--> (1б) 15")));
    // ...and on the disk soon after, without the log going away.
    QTRY_VERIFY_WITH_TIMEOUT(fileText(logFile()).contains(QStringLiteral("--> (1б) 15")), 10000);
}

void tst_TrafficLog::rotation()
{
    // A line of block i is about 60 bytes: about 16 lines a file, rotated many times over.
    const qint64 limit = 1000;
    const int blocks = 200;
    {
        TrafficLog log(folder->path(), limit);
        for (int i = 0; i < blocks; ++i) {
            log.writeToPinPad(QByteArray::number(i).rightJustified(4, '0') + QByteArray(8, '\xAA'));
            if (i % 7 == 0)
                log.flush();
        }
    }

    QStringList kept;
    for (int n = TrafficLog::keptFiles; n >= 0; --n) {
        const QString name = n ? logFile() + QLatin1Char('.') + QString::number(n) : logFile();
        QVERIFY2(QFileInfo::exists(name), qPrintable(name));
        QVERIFY2(QFileInfo(name).size() <= limit, qPrintable(name));
        kept += entries(name);
    }
    QVERIFY(!QFileInfo::exists(logFile() + QStringLiteral(".6")));

    // Oldest file first, the newest lines in the current file, none lost between files.
    QVERIFY(kept.size() > 6 * 10);
    for (int k = 0; k < kept.size(); ++k) {
        const int i = blocks - kept.size() + k;
        QCOMPARE(kept[k], QStringLiteral("<-- (12б) %1 AA AA AA AA AA AA AA AA")
                              .arg(spaced(QByteArray::number(i).rightJustified(4, '0'))));
    }
}

void tst_TrafficLog::existingFileContinues()
{
    {
        TrafficLog log(folder->path());
        log.writeState(QStringLiteral("first run"));
    }
    const qint64 firstSize = QFileInfo(logFile()).size();
    {
        // The earlier run's lines count towards the limit of the file they are in.
        TrafficLog log(folder->path(), firstSize + 60);
        log.writeState(QStringLiteral("second run"));
    }
    QCOMPARE(entries(logFile() + QStringLiteral(".1")),
             (QStringList{"Журнал начат: tst_trafficlog " KOVREL_VERSION, "Состояние: first run"}));
    QCOMPARE(entries(logFile()),
             (QStringList{"Журнал начат: tst_trafficlog " KOVREL_VERSION, "Состояние: second run"}));
}

void tst_TrafficLog::rotationBlocked()
{
    // Folders in the places of the older files: no rename of the chain can succeed.
    const auto blockRotation = [this](bool blocked) {
        for (int n = 1; n <= TrafficLog::keptFiles; ++n) {
            const QString place = logFile() + QLatin1Char('.') + QString::number(n);
            if (!(blocked ? QDir().mkpath(place + QStringLiteral("/inside"))
                          : QDir(place).removeRecursively()))
                return false;
        }
        return true;
    };
    QVERIFY(blockRotation(true));
    const qint64 limit = 500;
    const int blocks = 40;
    TrafficLog log(folder->path(), limit);
    QSignalSpy failed(&log, &TrafficLog::failed);
    for (int i = 0; i < blocks; ++i) {
        log.writeToPinPad(QByteArray(1, char(i)));
        log.flush();
    }

    // The file stops at its limit, the first blocks in it, and that is said once.
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY2(failed.at(0).at(0).toString().startsWith(
                 QStringLiteral("Журнал обмена не записывается (%1): ").arg(logFile())),
             qPrintable(failed.at(0).at(0).toString()));
    QVERIFY(QFileInfo(logFile()).size() <= limit);
    const QStringList before = entries(logFile()).mid(1);
    QVERIFY(!before.isEmpty() && before.size() < blocks);
    for (int i = 0; i < before.size(); ++i)
        QCOMPARE(before[i], QStringLiteral("<-- (1б) %1").arg(spaced(QByteArray(1, char(i)))));

    // Once the old files can move, the file is rotated and the gap is counted.
    QVERIFY(blockRotation(false));
    log.writeToPinPad(QByteArray(1, char(blocks)));
    log.flush();
    QCOMPARE(entries(logFile() + QStringLiteral(".1")).mid(1), before);
    QCOMPARE(entries(logFile()),
             (QStringList{
                 QStringLiteral("Ошибка: потеряно строк журнала: %1").arg(blocks - before.size()),
                 QStringLiteral("<-- (1б) %1").arg(spaced(QByteArray(1, char(blocks))))}));
    QCOMPARE(failed.size(), 1);
}

void tst_TrafficLog::privateFiles_data()
{
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<int>("folderMode");

    // A folder of the user's keeps its mode; one the program makes is the owner's alone.
    QTest::newRow("existing folder") << QString() << 0755;
    QTest::newRow("folder made") << QStringLiteral("logs") << 0700;
    QTest::newRow("folders made") << QStringLiteral("till/logs") << 0700;
}

void tst_TrafficLog::privateFiles()
{
    QFETCH(QString, subfolder);
    QFETCH(int, folderMode);

    // Card traffic is never readable by other users, whatever the umask.
    QVERIFY(QFile::setPermissions(folder->path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::ExeOther));
    const QString logFolder = QDir(folder->path()).filePath(subfolder);
    const QString file = QDir(logFolder).filePath(logName);
    {
        TrafficLog log(logFolder, 300);
        for (int i = 0; i < 20; ++i) {
            log.writeFromPinPad(pattern(10));
            log.flush();
        }
    }
    QCOMPARE(mode(logFolder), folderMode);
    QVERIFY(QFileInfo::exists(file + QStringLiteral(".1")));
    for (const QString &name : {file, file + QStringLiteral(".1")})
        QCOMPARE(mode(name), 0600);
}

void tst_TrafficLog::whatIsInPlace_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("found");
    // The reason the log is not written for; none when it is.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("placeAfter");
    // What a link in the place points at.
    QTest::addColumn<QString>("targetAfter");

    const QString link = QStringLiteral("это символическая ссылка");
    const QString other = QStringLiteral("это файл другого пользователя");
    const QString fifo = QStringLiteral("это не обычный файл");
    const QString earlier = QStringLiteral("file 0600 ours: earlier line");
    const QString missing = QStringLiteral("missing");

    // The file itself: a file of the user's, left by an older version, is closed to others
    // and continued; nothing else takes card data, nor is anything outside the folder touched.
    const QString log = logName;
    QTest::newRow("log: file 0644") << log << "file" << QString() << earlier << missing;
    QTest::newRow("log: link to a file")
        << log << "link" << link << "link" << "file 0666 ours: someone else's line";
    QTest::newRow("log: link to nowhere") << log << "dangling link" << link << "link" << missing;
    QTest::newRow("log: folder")
        << log << "folder" << QStringLiteral("это папка") << "folder 0755" << missing;
    QTest::newRow("log: fifo") << log << "fifo" << fifo << "fifo 0644" << missing;
    QTest::newRow("log: fifo with a reader")
        << log << "fifo with a reader" << fifo << "fifo 0644" << missing;
    QTest::newRow("log: another user's file")
        << log << "other's file" << other << "file 0644 other: earlier line" << missing;

    // An old copy: closed to others when it is a file of the user's, else left as it is; the
    // log is written either way.
    const QString copy = logName + QStringLiteral(".3");
    QTest::newRow("copy: file 0644") << copy << "file" << QString() << earlier << missing;
    QTest::newRow("copy: link to a file") << copy << "link" << QString() << "link"
                                          << "file 0666 ours: someone else's line";
    QTest::newRow("copy: fifo") << copy << "fifo" << QString() << "fifo 0644" << missing;
    QTest::newRow("copy: another user's file")
        << copy << "other's file" << QString() << "file 0644 other: earlier line" << missing;
}

void tst_TrafficLog::whatIsInPlace()
{
    QFETCH(QString, place);
    QFETCH(QString, found);
    QFETCH(QString, refusal);
    QFETCH(QString, placeAfter);
    QFETCH(QString, targetAfter);

    const QString path = folder->filePath(place);
    const QByteArray name = QFile::encodeName(path);
    const QString target = folder->filePath(QStringLiteral("elsewhere"));
    // Declared before the log, to outlive it: a log writing into the fifo has its reader.
    QFile readEnd;
    if (found == QLatin1String("file")) {
        QVERIFY(makeFile(path, "earlier line\n", 0644));
    } else if (found == QLatin1String("other's file")) {
        if (::geteuid() != 0)
            QSKIP("Only the superuser can give a file to another user");
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QVERIFY(makeFile(path, "earlier line\n", 0644));
        QVERIFY(::chown(name.constData(), nobody->pw_uid, nobody->pw_gid) == 0);
    } else if (found == QLatin1String("link")) {
        QVERIFY(makeFile(target, "someone else's line\n", 0666));
        QVERIFY(QFile::link(target, path));
    } else if (found == QLatin1String("dangling link")) {
        QVERIFY(QFile::link(target, path));
    } else if (found == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                | QFile::ReadGroup | QFile::ExeGroup
                                                | QFile::ReadOther | QFile::ExeOther));
    } else {
        // Without a reader, opening a fifo to write waits for one: that must not hold the log.
        QVERIFY(::mkfifo(name.constData(), 0644) == 0 && ::chmod(name.constData(), 0644) == 0);
        if (found == QLatin1String("fifo with a reader")) {
            QVERIFY(readEnd.open(::open(name.constData(), O_RDONLY | O_NONBLOCK),
                                 QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        }
    }

    {
        TrafficLog log(folder->path());
        QSignalSpy failed(&log, &TrafficLog::failed);
        log.writeToPinPad("\x06");
        log.flush();
        if (refusal.isEmpty()) {
            QCoreApplication::processEvents();
            QCOMPARE(failed.size(), 0);
            QVERIFY2(fileText(logFile()).endsWith(QStringLiteral("<-- (1б) 06\n")),
                     qPrintable(fileText(logFile())));
        } else {
            QTRY_COMPARE(failed.size(), 1);
            QCOMPARE(failed.at(0).at(0).toString(),
                     QStringLiteral("Журнал обмена не записывается (%1): %2")
                         .arg(logFile(), refusal));
        }
        QCOMPARE(describe(path), placeAfter);
        QCOMPARE(describe(target), targetAfter);
        if (readEnd.isOpen()) {
            char byte;
            QVERIFY2(::read(readEnd.handle(), &byte, 1) <= 0, "lines went into the fifo");
        }

        // A file the user has removed from the log's place is written as ever: once it is gone,
        // the next flush makes the log, and the lines lost meanwhile are counted.
        if (refusal.isEmpty())
            return;
        QVERIFY(found == QLatin1String("folder") ? QDir().rmdir(path) : QFile::remove(path));
        log.writeToPinPad("\x07");
        log.flush();
        QCOMPARE(entries(logFile()),
                 (QStringList{"Ошибка: потеряно строк журнала: 2", "<-- (1б) 07"}));
        QCOMPARE(mode(logFile()), 0600);
        QCOMPARE(failed.size(), 1);
    }
}

void tst_TrafficLog::linkPutInPlaceWhileOpen()
{
    // The open file swapped for a link: the log goes by the name, and refuses the link, rather
    // than writing into a file nobody sees any more or into the link's target.
    const QString target = folder->filePath(QStringLiteral("elsewhere"));
    QVERIFY(makeFile(target, "someone else's line\n", 0666));
    TrafficLog log(folder->path());
    QSignalSpy failed(&log, &TrafficLog::failed);
    log.flush();
    QVERIFY(QFile::remove(logFile()));
    QVERIFY(QFile::link(target, logFile()));
    log.writeToPinPad("\x06");
    log.flush();
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
             QStringLiteral("Журнал обмена не записывается (%1): это символическая ссылка")
                 .arg(logFile()));
    QCOMPARE(describe(target), QStringLiteral("file 0666 ours: someone else's line"));
}

void tst_TrafficLog::failingDisk_data()
{
    QTest::addColumn<QString>("kind");
    // The system's reason, said after the file's name, and after what failed when that was not
    // the file ({folder} for the log's folder).
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("failed");

    QTest::newRow("folder is a file")
        << QStringLiteral("folder is a file") << ENOTDIR << "не удаётся создать папку {folder}: ";
    QTest::newRow("file too large") << QStringLiteral("file too large") << EFBIG << "";
    QTest::newRow("disk full") << QStringLiteral("disk full") << ENOSPC << "";
}

void tst_TrafficLog::failingDisk()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    QFETCH(QString, failed);

    // All fail for the superuser too.
    QString logFolder = folder->path();
    std::unique_ptr<SmallDisk> disk;
    if (kind == QLatin1String("folder is a file")) {
        QFile plain(folder->filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        logFolder = plain.fileName() + QStringLiteral("/logs");
    } else if (kind == QLatin1String("disk full")) {
        logFolder = folder->filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkdir(logFolder));
        disk = std::make_unique<SmallDisk>(logFolder, 64 * 1024);
        if (!disk->isMounted())
            QSKIP("A small disk cannot be mounted here (the superuser can)");
    }

    TrafficLog log(logFolder);
    QSignalSpy failures(&log, &TrafficLog::failed);
    // The run's first line goes in while there is room; then the disk has less room than the
    // next lines take, so that they are written in part before it says no.
    log.flush();
    std::unique_ptr<FileSizeLimit> limit;
    if (kind == QLatin1String("file too large")) {
        limit = std::make_unique<FileSizeLimit>(QFileInfo(log.fileName()).size() + 500);
        if (!limit->isSet())
            QSKIP("The file size limit cannot be set here");
    } else if (disk) {
        QVERIFY(fillDisk(QDir(logFolder).filePath(QStringLiteral("filler"))));
    }
    for (int i = 0; i < 5; ++i) {
        for (int k = 0; k < 20; ++k)
            log.writeToPinPad(pattern(100));
        log.flush();
    }
    QTRY_COMPARE(failures.size(), 1);
    QCOMPARE(failures.at(0).at(0).toString(),
             QStringLiteral("Журнал обмена не записывается (%1/%2): %3%4")
                 .arg(logFolder, logName, QString(failed).replace("{folder}", logFolder),
                      qt_error_string(error)));

    // Writing goes on being tried, quietly.
    log.writeFromPinPad("\x06");
    QTest::qWait(1500);
    QCOMPARE(failures.size(), 1);
}

void tst_TrafficLog::diskComesBack()
{
    // The folder's place is taken by a plain file at first.
    const QString logFolder = folder->filePath(QStringLiteral("logs"));
    const auto blockFolder = [&logFolder] {
        QFile plain(logFolder);
        return plain.open(QIODevice::WriteOnly);
    };
    QVERIFY(blockFolder());
    TrafficLog log(logFolder);
    QSignalSpy failed(&log, &TrafficLog::failed);
    QSignalSpy recovered(&log, &TrafficLog::recovered);
    log.writeToPinPad("\x01");
    log.writeToPinPad("\x02");
    log.flush();
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(recovered.size(), 0);

    // Room again: the gap is marked, then the lines go on, and that is told once.
    QVERIFY(QFile::remove(logFolder));
    log.writeToPinPad("\x03");
    log.flush();
    const QString file = QDir(logFolder).filePath(logName);
    QCOMPARE(entries(file), (QStringList{"Ошибка: потеряно строк журнала: 3", "<-- (1б) 03"}));
    QTRY_COMPARE(recovered.size(), 1);
    log.writeToPinPad("\x05");
    log.flush();
    QTest::qWait(100);
    QCOMPARE(recovered.size(), 1);

    // The folder vanishes under the open file: a new failure, told again.
    QVERIFY(QDir(logFolder).removeRecursively());
    QVERIFY(blockFolder());
    log.writeToPinPad("\x04");
    log.flush();
    QTRY_COMPARE(failed.size(), 2);
}

void tst_TrafficLog::shortWriteKeepsWholeLines()
{
    TrafficLog log(folder->path());
    QSignalSpy failed(&log, &TrafficLog::failed);
    log.flush();
    const qint64 start = QFileInfo(logFile()).size();
    const auto block = [](int i) { return QByteArray(4, char(i)); };
    const auto line = [&block](int i) { return QStringLiteral("<-- (4б) ") + spaced(block(i)); };
    // A time stamp, the entry and the line's end.
    const qint64 lineSize = 24 + line(0).toUtf8().size() + 1;

    // The disk fills in the middle of the fourth of ten lines.
    const int blocks = 10;
    {
        FileSizeLimit full(start + 3 * lineSize + lineSize / 2);
        if (!full.isSet())
            QSKIP("The file size limit cannot be set here");
        for (int i = 0; i < blocks; ++i)
            log.writeToPinPad(block(i));
        log.flush();
    }
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY2(failed.at(0).at(0).toString().startsWith(
                 QStringLiteral("Журнал обмена не записывается (%1): ").arg(logFile())),
             qPrintable(failed.at(0).at(0).toString()));
    // Cut back to the last whole line.
    QCOMPARE(QFileInfo(logFile()).size(), start + 3 * lineSize);
    QVERIFY(fileText(logFile()).endsWith(QLatin1Char('\n')));

    // Room again: only the lines that did not reach the disk are counted, on a line of their own.
    log.writeToPinPad("\x03");
    log.flush();
    QCOMPARE(entries(logFile()).mid(1),
             (QStringList{line(0), line(1), line(2),
                          QStringLiteral("Ошибка: потеряно строк журнала: %1").arg(blocks - 3),
                          QStringLiteral("<-- (1б) 03")}));
}

void tst_TrafficLog::programSaysFailureOnce()
{
    // The real program with a traffic folder that cannot be made: the failure goes to standard
    // error once, though every later line fails too (the error line's own text among them).
    QFile plain(folder->filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    QTemporaryDir home;
    QVERIFY(home.isValid());
    KovrelProcess program(home.path());
    program.launch({"--minimized", "--start", "--traffic-log", plain.fileName() + "/logs"});
    QString errors;
    const QString text = QStringLiteral("Журнал обмена не записывается (%1/logs/%2): ")
                             .arg(plain.fileName(), logName);
    QTRY_VERIFY_WITH_TIMEOUT((errors += program.errorText(), errors.contains(text)), 30000);
    QTest::qWait(3000);
    errors += program.errorText();
    QCOMPARE(errors.count(text), 1);
    QCOMPARE(program.state(), QProcess::Running);
}

void tst_TrafficLog::startRelay(const QString &trafficFolder)
{
    QSettings().setValue(QStringLiteral("Port"), 7);
    vexa_reset();
    pair = std::make_unique<VirtualPair>();
    QVERIFY2(pair->isReady(), qPrintable(pair->errorString()));
    pair->useAsPortFolder();
    window = std::make_unique<MainWindow>(trafficFolder);
    window->findChild<QPushButton *>(QStringLiteral("pbtnStartStop"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        window->findChild<QPushButton *>(QStringLiteral("pbtnStartStop"))->text(),
        QStringLiteral("Стоп"), 20000);
}

void tst_TrafficLog::windowFeedsLog()
{
    startRelay(folder->path());
    QCOMPARE(errorText(), QString());

    QSerialPort paymentEnd;
    paymentEnd.setPortName(pair->path(QStringLiteral("COM8")));
    QVERIFY(paymentEnd.open(QIODevice::ReadWrite));
    const QByteArray request = pattern(1500);
    paymentEnd.write(request);
    QByteArray echoed;
    QTRY_VERIFY_WITH_TIMEOUT((echoed += paymentEnd.readAll(), echoed.size() >= request.size()),
                             10000);
    // Stop changes the state; a Start that fails leaves its text in the error line, and so both
    // reach the file.
    window->findChild<QPushButton *>(QStringLiteral("pbtnStartStop"))->click();
    QSettings().setValue(QStringLiteral("Port"), 9);
    QSettings().sync();
    window->findChild<QPushButton *>(QStringLiteral("pbtnStartStop"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(errorText(), QStringLiteral("Устройство не найдено"), 20000);
    // The relay's process writes the file at least once a second.
    QTRY_VERIFY_WITH_TIMEOUT(fileText(logFile()).contains(QStringLiteral("Устройство не найдено")),
                             10000);

    // The serial port may hand a block over in pieces; together they are the request, and the
    // pinpad answers in reads of up to 1024 bytes.
    QByteArray toPinPad;
    QByteArray fromPinPad;
    QStringList others;
    static const QRegularExpression block(QStringLiteral("^(<--|-->) \\((\\d+)б\\) ([0-9A-F ]+)$"));
    for (const QString &entry : entries(logFile()).mid(1)) {
        const QRegularExpressionMatch match = block.match(entry);
        if (!match.hasMatch()) {
            others << entry;
            continue;
        }
        const QByteArray bytes = QByteArray::fromHex(match.captured(3).toLatin1());
        QCOMPARE(QString::number(bytes.size()), match.captured(2));
        (match.captured(1) == QLatin1String("<--") ? toPinPad : fromPinPad) += bytes;
    }
    QCOMPARE(toPinPad, request);
    QCOMPARE(fromPinPad, request);
    QCOMPARE(others,
             (QStringList{"Состояние: Работает", "Состояние: Остановлено",
                          "Ошибка: Устройство не найдено"}));
}

void tst_TrafficLog::relayGoesOnWhenLogFails()
{
    QFile plain(folder->filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    startRelay(plain.fileName());

    QSerialPort paymentEnd;
    paymentEnd.setPortName(pair->path(QStringLiteral("COM8")));
    QVERIFY(paymentEnd.open(QIODevice::ReadWrite));
    for (const QByteArray &request : {QByteArray("first"), QByteArray("second")}) {
        paymentEnd.write(request);
        QByteArray echoed;
        QTRY_VERIFY_WITH_TIMEOUT(
            (echoed += paymentEnd.readAll(), echoed.size() >= request.size()), 10000);
        QCOMPARE(echoed, request);
        QTRY_VERIFY_WITH_TIMEOUT(errorText().startsWith(QStringLiteral(
                                     "Журнал обмена не записывается")),
                                 10000);
    }
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("pbtnStartStop"))->text(),
             QStringLiteral("Стоп"));
}

QTEST_MAIN(tst_TrafficLog)
#include "tst_trafficlog.moc"
