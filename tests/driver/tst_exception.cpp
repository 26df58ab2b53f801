/*
 * Throws the driver exceptions and checks that the text given to them comes back unchanged, as
 * UTF-8 through what() and as a QString through message(). The data rows feed one generic round
 * trip, while the device-not-found case has a fixed text that is compared byte by byte.
 */
#include <exception.h>

#include <QTest>

#include <cstring>

class tst_Exception : public QObject
{
    Q_OBJECT

private slots:
    void message_data();
    void message();
    void deviceNotFound();
};

void tst_Exception::message_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QString();
    QTest::newRow("latin") << QStringLiteral("[7] failure");
    QTest::newRow("cyrillic") << QStringLiteral("[-3] Нет связи с ККТ (Порт занят)");
    // U+1F4B3 takes two UTF-16 units but four bytes in UTF-8, so converting each unit separately
    // would corrupt it.
    QTest::newRow("outside the basic plane") << QStringLiteral("ККТ \U0001F4B3");
}

// Thrown by value and caught as a standard exception, the text arrives whole in UTF-8.
void tst_Exception::message()
{
    QFETCH(QString, text);

    try {
        throw Exception(text);
    } catch (const std::exception &e) {
        QCOMPARE(QByteArray(e.what()), text.toUtf8());
        QCOMPARE(static_cast<const Exception &>(e).message(), text);
    }
}

void tst_Exception::deviceNotFound()
{
    // "Несуществующее устройство": 25 characters, 49 bytes in UTF-8.
    static const char expected[]
        = "\xd0\x9d\xd0\xb5\xd1\x81\xd1\x83\xd1\x89\xd0\xb5\xd1\x81\xd1\x82\xd0\xb2\xd1\x83\xd1\x8e"
          "\xd1\x89\xd0\xb5\xd0\xb5 "
          "\xd1\x83\xd1\x81\xd1\x82\xd1\x80\xd0\xbe\xd0\xb9\xd1\x81\xd1\x82"
          "\xd0\xb2\xd0\xbe";
    static_assert(sizeof expected == 50, "49 bytes and the terminating zero");

    try {
        throw DeviceNotFoundException();
    } catch (const Exception &e) {
        const char *what = e.what();
        QCOMPARE(std::strlen(what), size_t(49));
        // The size of 50 takes in the terminating zero, so the end of the text is compared along
        // with its 49 bytes.
        QCOMPARE(std::memcmp(what, expected, sizeof expected), 0);
        QCOMPARE(e.message(), QStringLiteral("Несуществующее устройство"));
        QCOMPARE(e.message().size(), 25);
    }
}

QTEST_GUILESS_MAIN(tst_Exception)
#include "tst_exception.moc"
