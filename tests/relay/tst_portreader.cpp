#include <QFileInfo>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "portholder.h"
#include "portlocation.h"
#include "portreader.h"
#include "virtualpair.h"

// PortReader on a real virtual pair: the reader holds COM7, the test plays the payment
// application on COM8.
class tst_PortReader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void errorText_data();
    void errorText();
    void open_data();
    void open();
    void portLeftByAProcessThatGoes_data();
    void portLeftByAProcessThatGoes();
    void openKeepsOtherProgramsOut();
    void receive_data();
    void receive();
    void write_data();
    void write();
    void closeDropsWhatPortHolds();
    void flushThenCloseTellsWhatWent_data();
    void flushThenCloseTellsWhatWent();
    void closeEndsTraffic();
    void droppingMarksBlocks();
    void reopenHooksOnce();
    void portLostOncePerOpen();

private:
    // Everything the reader passes on, in order: log lines as they are, blocks as "data:<hex>".
    void record(PortReader &reader);
    void openFarEnd();
    QByteArray farEndReceived(qsizetype expected);

    std::unique_ptr<VirtualPair> pair;
    QSerialPort farEnd;
    QStringList events;
};

static QByteArray counting(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i);
    return bytes;
}

// The blocks a spy has seen, joined.
static QByteArray joined(const QSignalSpy &spy)
{
    QByteArray bytes;
    for (const QList<QVariant> &arguments : spy)
        bytes += arguments.at(0).toByteArray();
    return bytes;
}

void tst_PortReader::init()
{
    pair = std::make_unique<VirtualPair>();
    QVERIFY2(pair->isReady(), qPrintable(pair->errorString()));
    pair->useAsPortFolder();
    events.clear();
}

void tst_PortReader::cleanup()
{
    farEnd.close();
    pair.reset();
}

void tst_PortReader::record(PortReader &reader)
{
    connect(&reader, &PortReader::log, this, [this](QtMsgType type, const QString &msg) {
        events << (type == QtDebugMsg ? msg : QStringLiteral("type %1: %2").arg(type).arg(msg));
    });
    // A block passed on is logged by whoever learns its fate; here, at once, as relayed.
    connect(&reader, &PortReader::dataReceived, this, [this, &reader](const QByteArray &data) {
        reader.logToPinPad(data, false);
        events << QStringLiteral("data:") + QString::fromLatin1(data.toHex());
    });
    connect(&reader, &PortReader::dataDropped, this, [this](const QByteArray &data) {
        events << QStringLiteral("dropped:") + QString::fromLatin1(data.toHex());
    });
}

void tst_PortReader::openFarEnd()
{
    farEnd.setPortName(pair->path(QStringLiteral("COM8")));
    QVERIFY2(farEnd.open(QIODevice::ReadWrite), qPrintable(farEnd.errorString()));
}

// Reads at the far end while the event loop runs, so the reader's port gets to write.
QByteArray tst_PortReader::farEndReceived(qsizetype expected)
{
    if (QTest::qWaitFor([&] { return farEnd.bytesAvailable() >= expected; }, 5000))
        QTest::qWait(50); // so that bytes beyond the expected ones show up as well
    return farEnd.readAll();
}

void tst_PortReader::errorText_data()
{
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<QString>("text");

    QTest::newRow("NoError") << QSerialPort::NoError << "Ошибок нет";
    QTest::newRow("DeviceNotFoundError")
        << QSerialPort::DeviceNotFoundError << "Устройство не найдено";
    QTest::newRow("PermissionError") << QSerialPort::PermissionError << "Ошибка доступа";
    QTest::newRow("OpenError") << QSerialPort::OpenError << "Ошибка открытия порта";
    QTest::newRow("WriteError") << QSerialPort::WriteError << "Ошибка записи";
    QTest::newRow("ReadError") << QSerialPort::ReadError << "Ошибка чтения";
    QTest::newRow("ResourceError") << QSerialPort::ResourceError << "Связь потеряна";
    QTest::newRow("UnsupportedOperationError")
        << QSerialPort::UnsupportedOperationError << "Неподдерживаемая операция";
    QTest::newRow("UnknownError") << QSerialPort::UnknownError << "Неизвестная ошибка";
    QTest::newRow("TimeoutError") << QSerialPort::TimeoutError << "Время истекло";
    QTest::newRow("NotOpenError") << QSerialPort::NotOpenError << "Порт не открыт";
    // Within the enumeration's range, named by none of its enumerators.
    QTest::newRow("unlisted value") << QSerialPort::SerialPortError(15) << "Неизвестная ошибка";
}

void tst_PortReader::errorText()
{
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(QString, text);

    QCOMPARE(PortReader::errorText(error), text);
}

void tst_PortReader::open_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("fullPath");
    // Who else has the port: nobody, another open of this process, another program; or the
    // entry's rights are taken away from everybody.
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("text");

    QTest::newRow("folder entry") << "COM7" << false << "" << true << "Ошибок нет";
    QTest::newRow("full path") << "COM7" << true << "" << true << "Ошибок нет";
    QTest::newRow("missing port") << "COM99" << false << "" << false << "Устройство не найдено";
    QTest::newRow("no port number") << "COM" << false << "" << false << "Устройство не найдено";
    // Both refused with Qt's permission error, which also stands for missing rights.
    QTest::newRow("held by another open") << "COM7" << false << "this process" << false
                                          << "Порт COM7 занят другой программой";
    QTest::newRow("held by another program") << "COM7" << false << "another program" << false
                                             << "Порт COM7 занят другой программой";
    QTest::newRow("no rights") << "COM7" << false << "no rights" << false
                               << "Нет прав на порт COM7";
}

void tst_PortReader::open()
{
    QFETCH(QString, port);
    QFETCH(bool, fullPath);
    QFETCH(QString, other);
    QFETCH(bool, opened);
    QFETCH(QString, text);

    PortReader holder;
    std::unique_ptr<PortHolder> program;
    if (other == QLatin1String("this process")) {
        QVERIFY(holder.open(port));
    } else if (other == QLatin1String("another program")) {
        program = std::make_unique<PortHolder>(pair->path(port));
        QVERIFY2(program->isHolding(), qPrintable(program->errorString()));
    } else if (other == QLatin1String("no rights")) {
        if (::geteuid() == 0)
            QSKIP("the superuser has every right (tst_cashierrights shows this under an account)");
        QVERIFY(QFile::setPermissions(pair->path(port), {}));
    }

    PortReader reader;
    QCOMPARE(reader.open(fullPath ? pair->path(port) : port), opened);
    QCOMPARE(reader.isOpen(), opened);
    QCOMPARE(reader.errorText(), text);
}

// A relay process that goes without closing its port (the driver crashed in it, the watchdog
// ended it for a hung call, its window ended it) leaves the terminal's exclusive mode on its way
// out: on a pty the mode outlives its holder and would keep every later process but the
// superuser's out until the pair is made again. Only SIGKILL, which nothing catches, leaves it.
void tst_PortReader::portLeftByAProcessThatGoes_data()
{
    QTest::addColumn<int>("signalNumber"); // 0: the process ends itself as the watchdog does
    QTest::addColumn<bool>("leftExclusive");
    QTest::newRow("crash") << SIGSEGV << false;
    QTest::newRow("abort") << SIGABRT << false;
    QTest::newRow("ended by its window") << SIGUSR1 << false;
    QTest::newRow("ends itself") << 0 << false;
    QTest::newRow("SIGKILL") << SIGKILL << true;
}

void tst_PortReader::portLeftByAProcessThatGoes()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, leftExclusive);

    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // As in the relay's process: the system's own ends behind the handlers, not the test's.
        for (const int fatal : {SIGSEGV, SIGABRT})
            ::signal(fatal, SIG_DFL);
        leaveHeldPortOnFatalSignals();
        PortReader reader;
        if (!reader.open(QStringLiteral("COM7")))
            ::_exit(2);
        static_cast<void>(::write(ready[1], "o", 1));
        if (signalNumber == 0) {
            leaveHeldPort();
            ::_exit(3);
        }
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char opened = 0;
    const bool childOpened = ::read(ready[0], &opened, 1) == 1;
    ::close(ready[0]);
    if (childOpened && signalNumber != 0)
        ::kill(child, signalNumber);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(childOpened, "the holding process did not open the port");
    if (signalNumber == 0)
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    else
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber);

    // The superuser opens a port in exclusive mode too, and asks.
    const int fd = ::open(QFile::encodeName(pair->path(QStringLiteral("COM7"))).constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY) {
        QVERIFY2(leftExclusive, "the port was left in exclusive mode");
        return;
    }
    QVERIFY2(fd >= 0, strerror(errno));
    int exclusive = -1;
    const int asked = ::ioctl(fd, TIOCGEXCL, &exclusive);
    ::close(fd);
    QCOMPARE(asked, 0);
    QCOMPARE(exclusive != 0, leftExclusive);
}

// While the relay holds its end, a program that knows nothing of Qt's lock file (the payment
// application set to the wrong port, a terminal program) is kept out, as Windows keeps a second
// opener out of a COM port: two readers of one pty share its bytes, and what the other one
// reads never reaches the pinpad.
void tst_PortReader::openKeepsOtherProgramsOut()
{
    PortReader reader;
    QVERIFY(reader.open(QStringLiteral("COM7")));

    // The superuser passes exclusive mode: the other program runs as an account of its own,
    // which the pty lets in.
    const QByteArray pty = QFile::encodeName(
        QFileInfo(pair->path(QStringLiteral("COM7"))).canonicalFilePath());
    const bool superuser = ::geteuid() == 0;
    if (superuser)
        QCOMPARE(::chmod(pty.constData(), 0666), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (superuser
            && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        const int fd = ::open(pty.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ::_exit(fd >= 0 ? 0 : errno == EBUSY ? 1 : 2);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QVERIFY2(WEXITSTATUS(status) != 0, "another program opened the relay's end while it is open");
    QCOMPARE(WEXITSTATUS(status), 1); // refused as busy
}

void tst_PortReader::receive_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("single zero byte")
        << QByteArrayList{QByteArray(1, '\0')} << QStringList{"<-- 00  (1б)", "data:00"};
    QTest::newRow("eleven bytes") << QByteArrayList{counting(11)}
                                  << QStringList{"<-- 00 01 02 03 04 05 06 07 08 09 ... (11б)",
                                                 "data:000102030405060708090a"};
    QTest::newRow("two blocks at once")
        << QByteArrayList{"\x01\x02", "\xab\xcd\xef"}
        << QStringList{"<-- 01 02 AB CD EF  (5б)", "data:0102abcdef"};
    QTest::newRow("every byte value")
        << QByteArrayList{counting(256)}
        << QStringList{"<-- 00 01 02 03 04 05 06 07 08 09 ... (256б)",
                       "data:" + QString::fromLatin1(counting(256).toHex())};
}

void tst_PortReader::receive()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QStringList, expected);

    PortReader reader;
    record(reader);
    QVERIFY(reader.open(QStringLiteral("COM7")));
    openFarEnd();

    // Written without running the event loop, so pieces that arrive together are read together.
    for (const QByteArray &piece : pieces) {
        farEnd.write(piece);
        QVERIFY(farEnd.waitForBytesWritten(1000));
    }
    QThread::msleep(100);

    QTRY_COMPARE(events, expected);
}

void tst_PortReader::write_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("line");

    QTest::newRow("single zero byte") << QByteArray(1, '\0') << "--> 00  (1б)";
    QTest::newRow("three bytes") << QByteArray("\x02\x0a\xff") << "--> 02 0A FF  (3б)";
    QTest::newRow("ten bytes") << counting(10) << "--> 00 01 02 03 04 05 06 07 08 09  (10б)";
    QTest::newRow("eleven bytes") << counting(11) << "--> 00 01 02 03 04 05 06 07 08 09 ... (11б)";
    QTest::newRow("fifteen bytes") << counting(15) << "--> 00 01 02 03 04 05 06 07 08 09 ... (15б)";
    QTest::newRow("bytes above 9F")
        << QByteArray("\xa0\xbc\xde\xf1\xff\x9f\xaa") << "--> A0 BC DE F1 FF 9F AA  (7б)";
    QTest::newRow("every byte value")
        << counting(256) << "--> 00 01 02 03 04 05 06 07 08 09 ... (256б)";
    QTest::newRow("five thousand bytes")
        << counting(5000) << "--> 00 01 02 03 04 05 06 07 08 09 ... (5000б)";
}

void tst_PortReader::write()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, line);

    PortReader reader;
    record(reader);
    QVERIFY(reader.open(QStringLiteral("COM7")));
    openFarEnd();

    QSignalSpy sent(&reader, &PortReader::dataSent);
    reader.write(data);

    // Logged once it has left for the port, not before.
    QCOMPARE(events, QStringList());
    QCOMPARE(farEndReceived(data.size()), data);
    QTRY_COMPARE(joined(sent), data);
    QCOMPARE(events, QStringList{line});
}

// The far end reads nothing: what the pair could not take is still in the port when it closes,
// and is dropped then, with its count; every byte is told once, in order.
void tst_PortReader::closeDropsWhatPortHolds()
{
    PortReader reader;
    record(reader);
    QSignalSpy sent(&reader, &PortReader::dataSent);
    QSignalSpy dropped(&reader, &PortReader::sendDropped);
    QVERIFY(reader.open(QStringLiteral("COM7")));
    openFarEnd();
    farEnd.setReadBufferSize(1);
    QByteArray given;
    for (int i = 0; i < 64; ++i) {
        const QByteArray block = counting(4096).right(4096 - i);
        given += block;
        reader.write(block);
    }
    // Whether Qt says what went before the close depends on how much it handed the system in
    // one go (it says so at the port's next readiness to write, which a full pair never gives):
    // the close tells it either way.
    QTest::qWait(300);
    QVERIFY(!reader.flush(100));

    reader.close();

    QVERIFY2(sent.count() > 0 && dropped.count() > 0,
             qPrintable(QStringLiteral("%1 blocks sent, %2 dropped")
                            .arg(sent.count())
                            .arg(dropped.count())));
    QCOMPARE(joined(sent) + joined(dropped), given);
    QCOMPARE(events.count(), sent.count() + dropped.count());
    QCOMPARE(events.filter(QStringLiteral("сброшено")).count(), dropped.count());
    QVERIFY(events.last().endsWith(QStringLiteral("сброшено")));
}

// Stop's order: blocks handed over, flushed with time to spare, and the port closed with no
// event loop between. The far end has read every byte before the close, so none may be told as
// dropped.
void tst_PortReader::flushThenCloseTellsWhatWent_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");

    QTest::newRow("one small block") << QList<QByteArray>{QByteArray("\x01\x02\x03")};
    QTest::newRow("two blocks") << QList<QByteArray>{counting(5), counting(7)};
    QTest::newRow("one large block") << QList<QByteArray>{counting(3000)};
}

void tst_PortReader::flushThenCloseTellsWhatWent()
{
    QFETCH(QList<QByteArray>, blocks);

    PortReader reader;
    record(reader);
    QSignalSpy sent(&reader, &PortReader::dataSent);
    QSignalSpy dropped(&reader, &PortReader::sendDropped);
    QVERIFY(reader.open(QStringLiteral("COM7")));
    openFarEnd();
    QByteArray given;
    for (const QByteArray &block : blocks) {
        given += block;
        reader.write(block);
    }

    const bool flushed = reader.flush(2000);
    // The far end's own wait runs no event loop, so the reader learns nothing more before close.
    QByteArray received;
    while (received.size() < given.size() && farEnd.waitForReadyRead(2000))
        received += farEnd.readAll();
    reader.close();

    QCOMPARE(received, given);
    QCOMPARE(joined(dropped), QByteArray());
    QCOMPARE(joined(sent), given);
    QVERIFY(flushed);
    QCOMPARE(events.filter(QStringLiteral("сброшено")), QStringList());
}

void tst_PortReader::closeEndsTraffic()
{
    PortReader reader;
    record(reader);
    QVERIFY(reader.open(QStringLiteral("COM7")));
    openFarEnd();
    reader.close();
    QVERIFY(!reader.isOpen());

    farEnd.write("\x11\x22");
    QVERIFY(farEnd.waitForBytesWritten(1000));
    QTest::qWait(200);
    QCOMPARE(events, QStringList());

    // A block from the pinpad after Stop is still logged, but goes nowhere: dropped at once.
    QSignalSpy dropped(&reader, &PortReader::sendDropped);
    reader.write("\x33");
    QCOMPARE(events, QStringList{"--> 33  (1б) сброшено"});
    QCOMPARE(joined(dropped), QByteArray("\x33"));
    QCOMPARE(farEndReceived(0), QByteArray());
}

// While the pinpad's side is away, blocks from the port are logged as dropped and not passed
// on; once it is back they flow again.
void tst_PortReader::droppingMarksBlocks()
{
    PortReader reader;
    record(reader);
    QVERIFY(reader.open(QStringLiteral("COM7")));
    openFarEnd();

    reader.setDropping(true);
    farEnd.write("\x01\x02");
    QVERIFY(farEnd.waitForBytesWritten(1000));
    QTRY_COMPARE(events, (QStringList{"<-- 01 02  (2б) сброшено", "dropped:0102"}));

    events.clear();
    reader.setDropping(false);
    farEnd.write("\x03");
    QVERIFY(farEnd.waitForBytesWritten(1000));
    QTRY_COMPARE(events, (QStringList{"<-- 03  (1б)", "data:03"}));
}

void tst_PortReader::reopenHooksOnce()
{
    PortReader reader;
    record(reader);
    QVERIFY(reader.open(QStringLiteral("COM7")));
    reader.close();
    QVERIFY(reader.open(QStringLiteral("COM7")));
    openFarEnd();

    farEnd.write("\x2a");
    QVERIFY(farEnd.waitForBytesWritten(1000));

    const QStringList once{"<-- 2A  (1б)", "data:2a"};
    QTRY_COMPARE(events, once);
    QTest::qWait(100);
    QCOMPARE(events, once);
}

void tst_PortReader::portLostOncePerOpen()
{
    PortReader reader;
    QSignalSpy lost(&reader, &PortReader::portLost);

    for (int run = 1; run <= 2; ++run) {
        if (run > 1) {
            pair = std::make_unique<VirtualPair>();
            QVERIFY2(pair->isReady(), qPrintable(pair->errorString()));
            pair->useAsPortFolder();
        }
        QVERIFY(reader.open(QStringLiteral("COM7")));
        QTest::qWait(50);
        QCOMPARE(lost.count(), run - 1);

        pair->stop();
        QTRY_COMPARE(lost.count(), run);
        QTest::qWait(200); // the port keeps failing, but it is reported once
        QCOMPARE(lost.count(), run);
        QVERIFY(reader.isOpen());
        // The port failed to read because the pair, and with it the port's entry, is gone.
        QCOMPARE(reader.errorText(), QStringLiteral("Устройство не найдено"));

        reader.close();
    }
}

QTEST_GUILESS_MAIN(tst_PortReader)
#include "tst_portreader.moc"
