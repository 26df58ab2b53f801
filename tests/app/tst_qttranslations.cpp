// Qt's own texts in the program's language: the catalogue is found beside the program first (a
// Windows installation carries it there), else where Qt's installation keeps it (on Debian,
// qt6-translations-l10n), whatever the system's language; and Qt's words (a message box's
// buttons) read Russian once it is installed. Without the package the tests say so and skip.

#include "qttranslations.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {

// Debian's catalogue of Qt's base texts, where Qt's installation keeps its catalogues.
QString systemCatalogue()
{
    return QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        .filePath(QStringLiteral("qtbase_ru.qm"));
}

} // namespace

class tst_QtTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void folders();
    void foundWhereItIs_data();
    void foundWhereItIs();
    void messageBoxButtons();
};

void tst_QtTranslations::initTestCase()
{
    // The till's language may be anything: Qt's texts follow the program's, not the system's.
    QLocale::setDefault(QLocale(QLocale::English));
    if (!QFile::exists(systemCatalogue()))
        QSKIP(qPrintable(QStringLiteral("Qt's Russian catalogue %1 is missing: install "
                                        "qt6-translations-l10n (scripts/deps does)")
                             .arg(systemCatalogue())));
}

void tst_QtTranslations::folders()
{
    QCOMPARE(qtTranslationFolders(),
             (QStringList{QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)}));
}

void tst_QtTranslations::foundWhereItIs_data()
{
    QTest::addColumn<QStringList>("besideProgram");
    QTest::addColumn<bool>("fromBesideProgram");

    // Debian: nothing beside the program, Qt's folder holds the catalogues (qt_ru.qm leads to
    // qtbase_ru.qm and the others).
    QTest::newRow("Qt's folder") << QStringList{} << false;
    // Windows: the installation's translations/ folder with the catalogue made for it.
    QTest::newRow("beside the program") << QStringList{"qt_ru.qm"} << true;
    QTest::newRow("beside the program, base texts only") << QStringList{"qtbase_ru.qm"} << true;
}

void tst_QtTranslations::foundWhereItIs()
{
    QFETCH(QStringList, besideProgram);
    QFETCH(bool, fromBesideProgram);

    QTemporaryDir programFolder;
    QVERIFY(programFolder.isValid());
    for (const QString &name : besideProgram)
        QVERIFY(QFile::copy(systemCatalogue(), programFolder.filePath(name)));

    QTranslator translator;
    QVERIFY(loadQtTranslations(
        translator, {programFolder.path(), QLibraryInfo::path(QLibraryInfo::TranslationsPath)}));
    QVERIFY2(translator.language().startsWith(u"ru"), qPrintable(translator.language()));
    QCOMPARE(QFileInfo(translator.filePath()).absolutePath() == programFolder.path(),
             fromBesideProgram);
    QCOMPARE(translator.translate("QCommandLineParser", "Usage: %1"),
             QStringLiteral("Использование: %1"));

    QTemporaryDir empty;
    QVERIFY(!loadQtTranslations(translator, {empty.path()}));
}

void tst_QtTranslations::messageBoxButtons()
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка"), QStringLiteral("Текст"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Cancel"));

    QVERIFY(installQtTranslations());
    QMessageBox translated(QMessageBox::Critical, QStringLiteral("Ошибка"),
                           QStringLiteral("Текст"), QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(translated.button(QMessageBox::Cancel)->text(), QStringLiteral("Отмена"));
    QDialogButtonBox buttons(QDialogButtonBox::Close);
    QCOMPARE(buttons.button(QDialogButtonBox::Close)->text(), QStringLiteral("Закрыть"));
}

QTEST_MAIN(tst_QtTranslations)
#include "tst_qttranslations.moc"
