/*
 * Feeds settings documents to QUlmoSettings::fromString() and checks the text that toString()
 * writes. The table rows fix that text exactly: indentation, order of names, escaping and version.
 * The two version tests call both methods repeatedly on one object to see what it keeps between
 * calls. The round trip gives the written text to Qt's own XML reader and then back to the class.
 * Each test function builds its own QUlmoSettings, so no row depends on another.
 */
#include "qulmosettings.h"

#include <QTest>
#include <QXmlStreamReader>

using Pair = QPair<QString, QString>;

namespace {

// Every character as a character reference, so the source document carries any text exactly.
QString characterReferences(const QString &text)
{
    QString result;
    // Goes by code point, not by QChar: a character outside the basic plane is a surrogate pair in
    // a QString, and XML allows no reference to half a pair. "A" becomes "&#x41;".
    for (const char32_t codePoint : text.toUcs4())
        result += QStringLiteral("&#x%1;").arg(quint32(codePoint), 0, 16);
    return result;
}

} // namespace

class tst_QUlmoSettings : public QObject
{
    Q_OBJECT

private slots:
    void writesReadDocument_data();
    void writesReadDocument();
    void versionKeptWithoutSettingsElement();
    void versionArgument();
    void roundTrip_data();
    void roundTrip();
};

void tst_QUlmoSettings::writesReadDocument_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("written");

    // The whole output for version 0 without values: a single empty-element tag and a line break.
    // Rows whose input yields neither values nor a usable version share it.
    const QString empty = "<settings version=\"0\"/>\n";

    QTest::newRow("empty text") << "" << empty;
    QTest::newRow("text without elements") << "just text" << empty;
    QTest::newRow("document without values") << "<settings version=\"0\"></settings>" << empty;
    QTest::newRow("one value")
        << "<settings version=\"0\"><value name=\"Port\">1</value></settings>"
        << "<settings version=\"0\">\n    <value name=\"Port\">1</value>\n</settings>\n";
    // The values come out sorted by name, not in the order read: BaudRate moves ahead of Port.
    QTest::newRow("example of two values")
        << "<settings version=\"3\"><value name=\"Port\">1</value>"
           "<value name=\"BaudRate\">115200</value></settings>"
        << "<settings version=\"3\">\n"
           "    <value name=\"BaudRate\">115200</value>\n"
           "    <value name=\"Port\">1</value>\n"
           "</settings>\n";
    // Text made of blanks is a value like any other and must not be trimmed or taken for
    // indentation.
    QTest::newRow("value of blanks")
        << "<settings version=\"0\"><value name=\"a\">   </value><value name=\"b\">\n\t \n</value>"
           "</settings>"
        << "<settings version=\"0\">\n"
           "    <value name=\"a\">   </value>\n"
           "    <value name=\"b\">\n\t \n</value>\n"
           "</settings>\n";
    // An empty value is written with a start and an end tag, unlike the settings element, which
    // shrinks to one tag when it has no values.
    QTest::newRow("empty value as empty-element tag")
        << "<settings version=\"0\"><value name=\"a\"/></settings>"
        << "<settings version=\"0\">\n    <value name=\"a\"></value>\n</settings>\n";
    // The references are decoded on reading and escaped again on writing, so the name passes
    // through the object as a&b<c"d.
    QTest::newRow("names and text needing escaping")
        << "<settings version=\"0\"><value "
           "name=\"a&amp;b&lt;c&quot;d\">x&amp;y&lt;z</value></settings>"
        << "<settings version=\"0\">\n"
           "    <value name=\"a&amp;b&lt;c&quot;d\">x&amp;y&lt;z</value>\n"
           "</settings>\n";
    // Names compare by UTF-16 code unit: capitals come before small letters, "Po" before the
    // longer "Port", and U+00C4 after "port" because 0xC4 is above 0x70. A locale-aware comparison
    // would give another order.
    QTest::newRow("code-unit order of names")
        << "<settings version=\"0\"><value name=\"port\">5</value><value "
           "name=\"Protocol\">2</value>"
           "<value name=\"Port\">1</value><value name=\"Model\">54</value>"
           "<value name=\"BaudRate\">9</value><value name=\"Po\">3</value>"
           "<value name=\"\u00c4\">4</value></settings>"
        << "<settings version=\"0\">\n"
           "    <value name=\"BaudRate\">9</value>\n"
           "    <value name=\"Model\">54</value>\n"
           "    <value name=\"Po\">3</value>\n"
           "    <value name=\"Port\">1</value>\n"
           "    <value name=\"Protocol\">2</value>\n"
           "    <value name=\"port\">5</value>\n"
           "    <value name=\"\u00c4\">4</value>\n"
           "</settings>\n";
    QTest::newRow("later duplicate wins")
        << "<settings version=\"0\"><value name=\"a\">1</value><value "
           "name=\"a\">2</value></settings>"
        << "<settings version=\"0\">\n    <value name=\"a\">2</value>\n</settings>\n";
    // A value without a name attribute is kept under the empty name, not dropped.
    QTest::newRow("missing name attribute")
        << "<settings version=\"0\"><value>1</value></settings>"
        << "<settings version=\"0\">\n    <value name=\"\">1</value>\n</settings>\n";
    // Values are found at any depth, and the elements around them leave no trace in the output.
    QTest::newRow("nested values written as direct children")
        << "<settings version=\"0\"><group><deeper><value name=\"b\">2</value></deeper></group>"
           "<value name=\"a\">1</value></settings>"
        << "<settings version=\"0\">\n"
           "    <value name=\"a\">1</value>\n"
           "    <value name=\"b\">2</value>\n"
           "</settings>\n";
    // The inner value is collected on its own and its text also counts towards the outer one: x, y
    // and z join to "xyz".
    QTest::newRow("value inside value")
        << "<settings version=\"0\"><value name=\"outer\">x<value name=\"inner\">y</value>z</value>"
           "</settings>"
        << "<settings version=\"0\">\n"
           "    <value name=\"inner\">y</value>\n"
           "    <value name=\"outer\">xyz</value>\n"
           "</settings>\n";
    // Text, the content of <b> and the CDATA section join to 12<3>. On writing, "<" is escaped
    // while ">" stays as it is.
    QTest::newRow("text of other elements inside a value")
        << "<settings version=\"0\"><value name=\"a\">1<b>2</b><![CDATA[<3>]]></value></settings>"
        << "<settings version=\"0\">\n    <value name=\"a\">12&lt;3></value>\n</settings>\n";
    // Element names are matched with case, so "Value" is passed over just like "item".
    QTest::newRow("elements of other names skipped")
        << "<settings version=\"0\"><Value name=\"a\">1</Value><item name=\"b\">2</item></settings>"
        << empty;
    QTest::newRow("declaration and comments dropped")
        << "<?xml version=\"1.0\"?><!-- c --><settings version=\"0\"><!-- d -->"
           "<value name=\"a\">1</value></settings>"
        << "<settings version=\"0\">\n    <value name=\"a\">1</value>\n</settings>\n";
    // A parse error does not discard the result: version 2 and the two finished values survive the
    // broken third tag.
    QTest::newRow("truncated document keeps what came before")
        << "<settings version=\"2\"><value name=\"a\">1</value><value name=\"b\">2</value><va"
        << "<settings version=\"2\">\n"
           "    <value name=\"a\">1</value>\n"
           "    <value name=\"b\">2</value>\n"
           "</settings>\n";

    QTest::newRow("version on the document element")
        << "<settings version=\"14\"><value name=\"a\">1</value></settings>"
        << "<settings version=\"14\">\n    <value name=\"a\">1</value>\n</settings>\n";
    QTest::newRow("negative version") << "<settings version=\"-3\"/>"
                                      << "<settings version=\"-3\"/>\n";
    // A version that cannot be read as a number counts as 0, the same as a missing one in the next
    // row.
    QTest::newRow("version not a number") << "<settings version=\"x1\"/>" << empty;
    QTest::newRow("version missing") << "<settings/>" << empty;
    QTest::newRow("document element before nested settings")
        << "<settings version=\"3\"><settings version=\"9\"/></settings>"
        << "<settings version=\"3\"/>\n";
    // The first settings element in document order supplies the version, however deep it lies: 4
    // is taken although 9 sits nearer to the root.
    QTest::newRow("first nested settings under another document element")
        << "<root><group><settings version=\"4\"/></group><settings version=\"9\"/>"
           "<value name=\"a\">1</value></root>"
        << "<settings version=\"4\">\n    <value name=\"a\">1</value>\n</settings>\n";
    // A version attribute counts only on a settings element; the 5 on root is ignored, while the
    // value below it is still read.
    QTest::newRow("other document element without settings")
        << "<root version=\"5\"><value name=\"a\">1</value></root>"
        << "<settings version=\"0\">\n    <value name=\"a\">1</value>\n</settings>\n";
}

void tst_QUlmoSettings::writesReadDocument()
{
    QFETCH(QString, input);
    QFETCH(QString, written);

    QUlmoSettings settings;
    settings.fromString(input);
    QCOMPARE(settings.toString(), written);
}

void tst_QUlmoSettings::versionKeptWithoutSettingsElement()
{
    QUlmoSettings settings;
    settings.fromString("<settings version=\"6\"><value name=\"a\">1</value></settings>");
    // The second read replaces the values, so "a" is gone, but it has no settings element to set a
    // version, so 6 stays from the first read.
    settings.fromString("<root><value name=\"b\">2</value></root>");
    QCOMPARE(settings.toString(),
             "<settings version=\"6\">\n    <value name=\"b\">2</value>\n</settings>\n");
}

void tst_QUlmoSettings::versionArgument()
{
    QUlmoSettings settings;
    QCOMPARE(settings.toString(), "<settings version=\"0\"/>\n");
    // A nonzero argument replaces the version for this one call and is not stored: the next call
    // without an argument writes 0 again.
    QCOMPARE(settings.toString(5), "<settings version=\"5\"/>\n");
    QCOMPARE(settings.toString(), "<settings version=\"0\"/>\n");

    settings.fromString("<settings version=\"2\"/>");
    QCOMPARE(settings.toString(-1), "<settings version=\"-1\"/>\n");
    // An argument of 0 means the object's own version, so 2 is written here, while -1 above was
    // taken literally.
    QCOMPARE(settings.toString(0), "<settings version=\"2\"/>\n");
}

void tst_QUlmoSettings::roundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");

    QTest::newRow("markup characters") << "a&b<c>d\"e'f"
                                       << "x&y<z>\"'";
    // "]]>" may not stand literally in XML character data, so its ">" has to be escaped in the
    // value.
    QTest::newRow("section end") << "]]>"
                                 << "a]]>b";
    // The ampersands themselves must be escaped; written as they are, this value would be read
    // back as "<A".
    QTest::newRow("entity-like text") << "&amp;"
                                      << "&lt;&#x41;";
    // XML readers turn a literal CR LF into LF, and line breaks or tabs in attributes into spaces.
    // These texts survive only if the writer puts such characters as references.
    QTest::newRow("line breaks and tabs") << "n\nr\rt\t"
                                          << "line\nline\r\nend\r\tx";
    QTest::newRow("outer spaces") << "  name  "
                                  << "  value  ";
    QTest::newRow("blanks only") << " "
                                 << "   ";
    QTest::newRow("line breaks and tabs only") << "\t"
                                               << "\r\n\t\n";
    QTest::newRow("empty name and value") << ""
                                          << "";
    QTest::newRow("russian") << "Порт"
                             << "Скорость 115200";
    // One code point each, held as a surrogate pair, which the writer must not split.
    QTest::newRow("outside the basic plane")
        << QString::fromUtf8("\xf0\x9f\x94\x8c") << QString::fromUtf8("\xf0\x9d\x84\x9e");
}

// A document is read, written by the class and read back by Qt's stream reader: name and
// value must come out as they went in.
void tst_QUlmoSettings::roundTrip()
{
    QFETCH(QString, name);
    QFETCH(QString, value);

    const QString source
        = QStringLiteral("<settings version=\"1\"><value name=\"%1\">%2</value></settings>")
              .arg(characterReferences(name), characterReferences(value));

    QUlmoSettings settings;
    settings.fromString(source);
    const QString written = settings.toString();

    // A list, not a map, so that a value written twice or an unexpected extra one makes the
    // comparison fail.
    QList<Pair> found;
    QXmlStreamReader reader(written);
    // The first step enters settings; the later ones visit its children. readElementText()
    // consumes a value up to its end tag, which leaves the reader ready for the next sibling, and
    // the loop stops at the end of settings.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("value")) {
            const QString foundName = reader.attributes().value("name").toString();
            found.append({foundName, reader.readElementText()});
        }
    }
    // The loop also ends on malformed XML, so the error is checked before the values found are
    // compared.
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(found, QList<Pair>({{name, value}}));

    // Reading the class's own output and writing it again must change nothing.
    QUlmoSettings again;
    again.fromString(written);
    QCOMPARE(again.toString(), written);
}

QTEST_GUILESS_MAIN(tst_QUlmoSettings)
#include "tst_qulmosettings.moc"
