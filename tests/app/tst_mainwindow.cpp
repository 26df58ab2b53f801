#include "applicationnames.h"
#include "driversession.h"
#include "mainwindow.h"

#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void applicationNames();
    void formObjects_data();
    void formObjects();
    void formLayout();
    void logoAndLinks();
    void styleSheet();
    void errorLine();
    void closingIsTheEndsReason();
    void programFolderEndsWithSeparator();
    void logLineFormat();
    void logFontTellsBFrom6();
    void firstLineHasNothingAbove();
    void logKeepsCap();
    void wrappedOldestEntryLosesOneDisplayedLine();
    void logShowsNewestLineAfterScrollingUp();

private:
    // The object name is the only tie to the log view, so renaming it in the form breaks every log
    // test. The window owns the view, and the pointer is good only while that window lives.
    static QPlainTextEdit *logView(MainWindow &window)
    {
        return window.findChild<QPlainTextEdit *>(QStringLiteral("logText"));
    }
    static void setError(MainWindow &window, const char *text) { window.setErrorText(text); }
    static void clearError(MainWindow &window) { window.clearErrorText(); }
};

// Runs before any window exists. Test mode moves the standard writable locations to separate test
// folders, so a run does not mix with the user's own data there.
void tst_MainWindow::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    setApplicationNames();
}

void tst_MainWindow::applicationNames()
{
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Компания МИРТА"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Утилита конфигурации Kovrel-5"));
    // Only the ending of the domain is fixed here, while the two names above must match in full.
    QVERIFY(QCoreApplication::organizationDomain().endsWith(QStringLiteral(".example")));

    // The form's own title is a placeholder that the program entry replaces.
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("MainWindow"));
}

// One row per named widget: object name, exact class and shown text. The text counts for labels
// and buttons only; for the other classes the empty string is just a filler that formObjects never
// compares.
void tst_MainWindow::formObjects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");

    QTest::newRow("lbImage") << "lbImage"
                             << "QLabel"
                             << "";
    QTest::newRow("label_1") << "label_1"
                             << "QLabel"
                             << "Наш Web-сайт:";
    QTest::newRow("label_2") << "label_2"
                             << "QLabel"
                             << "Информация:";
    QTest::newRow("label_3") << "label_3"
                             << "QLabel"
                             << "Техподдержка:";
    QTest::newRow("pbtnStartStop") << "pbtnStartStop"
                                   << "QPushButton"
                                   << "Старт";
    QTest::newRow("pbtnVexaSettings") << "pbtnVexaSettings"
                                      << "QPushButton"
                                      << "Настройка соединения";
    QTest::newRow("logText") << "logText"
                             << "QPlainTextEdit"
                             << "";
    QTest::newRow("centralWidget") << "centralWidget"
                                   << "QWidget"
                                   << "";
    QTest::newRow("menuBar") << "menuBar"
                             << "QMenuBar"
                             << "";
    QTest::newRow("statusBar") << "statusBar"
                               << "QStatusBar"
                               << "";
    QTest::newRow("errorLabel") << "errorLabel"
                                << "QLabel"
                                << "";
}

void tst_MainWindow::formObjects()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);

    MainWindow window;
    QWidget *widget = window.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    // The meta-object gives the widget's own class, so a subclass put in its place would fail
    // here, although a cast to the base class would succeed.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    if (auto label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
    else if (auto button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);
}

void tst_MainWindow::formLayout()
{
    MainWindow window;
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.size(), QSize(631, 454));

    auto grid = window.findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    QVERIFY(grid);
    QCOMPARE(grid->spacing(), 6);
    QCOMPARE(grid->contentsMargins(), QMargins(11, 11, 11, 11));
    QCOMPARE(grid->columnCount(), 1);
    QCOMPARE(grid->rowCount(), 3);
    QCOMPARE(grid->itemAtPosition(0, 0)->layout()->objectName(),
             QStringLiteral("horizontalLayout_2"));
    QCOMPARE(grid->itemAtPosition(1, 0)->widget()->objectName(), QStringLiteral("logText"));
    QCOMPARE(grid->itemAtPosition(2, 0)->layout()->objectName(),
             QStringLiteral("horizontalLayout"));

    // Logo, spacer, links on top; spacer, Start/Stop, settings at the bottom.
    QLayout *top = grid->itemAtPosition(0, 0)->layout();
    QCOMPARE(top->count(), 3);
    QCOMPARE(top->itemAt(0)->widget()->objectName(), QStringLiteral("lbImage"));
    QVERIFY(top->itemAt(1)->spacerItem());
    QCOMPARE(top->itemAt(1)->spacerItem()->sizeHint(), QSize(40, 20));
    QCOMPARE(top->itemAt(1)->expandingDirections(), Qt::Horizontal);
    auto form = qobject_cast<QFormLayout *>(top->itemAt(2)->layout());
    QVERIFY(form);
    QCOMPARE(form->objectName(), QStringLiteral("formLayout"));
    QCOMPARE(form->rowCount(), 3);
    QCOMPARE(form->formAlignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(form->itemAt(row, QFormLayout::LabelRole)->widget()->objectName(),
                 QStringLiteral("label_%1").arg(row + 1));
        QCOMPARE(form->itemAt(row, QFormLayout::FieldRole)->widget()->objectName(),
                 QStringLiteral("link_%1").arg(row + 1));
    }

    QLayout *bottom = grid->itemAtPosition(2, 0)->layout();
    QCOMPARE(bottom->count(), 3);
    QVERIFY(bottom->itemAt(0)->spacerItem());
    QCOMPARE(bottom->itemAt(1)->widget()->objectName(), QStringLiteral("pbtnStartStop"));
    QCOMPARE(bottom->itemAt(2)->widget()->objectName(), QStringLiteral("pbtnVexaSettings"));

    QPlainTextEdit *log = logView(window);
    QVERIFY(log->isReadOnly());
    // An undo history would grow without bound while the log trims itself.
    QVERIFY(!log->isUndoRedoEnabled());

    QCOMPARE(window.menuBar()->actions().size(), 0);
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("errorLabel"))->parentWidget(),
             window.statusBar());
}

void tst_MainWindow::logoAndLinks()
{
    MainWindow window;
    const QPixmap logo = window.findChild<QLabel *>(QStringLiteral("lbImage"))->pixmap();
    QCOMPARE(logo.size(), QSize(169, 66));

    const QStringList addresses
        = {QStringLiteral("http://www.mirta.example"), QStringLiteral("info@mirta.example"),
           QStringLiteral("support@mirta.example")};
    for (int i = 0; i < addresses.size(); ++i) {
        auto link = window.findChild<QLabel *>(QStringLiteral("link_%1").arg(i + 1));
        QVERIFY(link->openExternalLinks());
        QCOMPARE(link->textFormat(), Qt::AutoText);
        // Rendering the markup through a document strips the tags, which leaves the text a user
        // sees. The raw markup is searched separately below for the target and the styling.
        QTextDocument document;
        document.setHtml(link->text());
        QCOMPARE(document.toPlainText(), addresses.at(i));
        // The first link leads to the site address as shown; the other two show a bare mail
        // address, and their target has the mailto: prefix before it.
        const QString target
            = i == 0 ? addresses.at(i) : QStringLiteral("mailto:") + addresses.at(i);
        QVERIFY2(link->text().contains(QStringLiteral("href=\"%1\"").arg(target)),
                 qPrintable(link->text()));
        // These are plain text searches in the markup, so the same look written with other spacing
        // or another colour notation would fail.
        QVERIFY(link->text().contains(QStringLiteral("color:#0000ff")));
        QVERIFY(link->text().contains(QStringLiteral("'MS Shell Dlg 2'; font-size:8pt")));
    }
}

void tst_MainWindow::styleSheet()
{
    const QString expected = QStringLiteral("#statusBar::item {\n    border: 0px solid;\n}\n\n"
                                            "#statusBar {\n    border-top-style: ridge;\n"
                                            "    border-width: 1px;\n    border-color: grey;\n}\n");
    // Checks the literal above, not the window: 136 bytes with the last newline, so a blank lost
    // while editing the test shows up here first.
    QCOMPARE(expected.toUtf8().size(), 136);
    MainWindow window;
    QCOMPARE(window.styleSheet(), expected);
}

void tst_MainWindow::errorLine()
{
    MainWindow window;
    auto errorLabel = window.findChild<QLabel *>(QStringLiteral("errorLabel"));
    QVERIFY(errorLabel);
    QVERIFY(errorLabel->text().isEmpty());

    // The bytes are the UTF-8 form of the text compared below, so this also covers the decoding of
    // a narrow string on its way to the label.
    setError(
        window,
        "\xD0\x9D\xD0\xB5\xD1\x81\xD1\x83\xD1\x89\xD0\xB5\xD1\x81\xD1\x82\xD0\xB2\xD1\x83\xD1\x8E"
        "\xD1\x89\xD0\xB5\xD0\xB5 \xD1\x83\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD1\x81\xD1\x82"
        "\xD0\xB2\xD0\xBE");
    QCOMPARE(errorLabel->text(), QStringLiteral("Несуществующее устройство"));

    clearError(window);
    QCOMPARE(errorLabel->text(), QString());
}

// The window closed is why the program ends, for the system log; a request that comes while it
// ends does not change that.
void tst_MainWindow::closingIsTheEndsReason()
{
    MainWindow window;
    window.show();
    QSignalSpy done(&window, &MainWindow::shutDownDone);
    QVERIFY(window.endReason().isEmpty());
    window.close();
    QCOMPARE(window.endReason(), QStringLiteral("окно закрыто"));
    window.shutDown(QStringLiteral("сигнал SIGTERM"));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
    QVERIFY(!window.isVisible());
    QCOMPARE(window.endReason(), QStringLiteral("окно закрыто"));
}

void tst_MainWindow::programFolderEndsWithSeparator()
{
    const QString folder = programFolder();
    QVERIFY(folder.endsWith(QDir::separator()));
    // With the separator already at the end, a file name can be appended to the folder directly.
    QCOMPARE(folder, QCoreApplication::applicationDirPath() + QDir::separator());
}

void tst_MainWindow::logLineFormat()
{
    MainWindow window;
    const QDateTime before = QDateTime::currentDateTime();
    // The message type is carried but never shown.
    emit window.log(QtCriticalMsg, QStringLiteral("--> 02 0A FF  (3б)"));
    const QDateTime after = QDateTime::currentDateTime();

    const QString text = logView(window)->toPlainText();
    // The pattern is anchored at both ends, so any mark for the message type, before or after the
    // text, would fail. The first group captures the time stamp for the check below.
    static const QRegularExpression shape(QStringLiteral(
        "^(\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) \\| --> 02 0A FF  \\(3б\\)$"));
    const QRegularExpressionMatch match = shape.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    const QDateTime stamp
        = QDateTime::fromString(match.captured(1), QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
    QVERIFY(stamp.isValid());
    // The stamp must fall between the two clock readings around the signal, with one millisecond
    // of slack at the lower end.
    QVERIFY(stamp >= before.addMSecs(-1) && stamp <= after);
}

// "(11б)" must not read as "(116)": in the log view's font the Cyrillic б shows its flag, which
// rises above the digit 6 (in DejaVu Sans Mono, which Debian gives for Courier New, they are
// drawn alike at any size).
void tst_MainWindow::logFontTellsBFrom6()
{
    MainWindow window;
    const QFont font = logView(window)->font();
    const QFontInfo shown(font);
    QVERIFY2(shown.family() == QStringLiteral("Noto Sans Mono"),
             qPrintable(QStringLiteral("the log view is drawn in %1; Noto Sans Mono comes with "
                                       "the package fonts-noto-mono")
                            .arg(shown.family())));
    // Monospaced, so that the blocks' bytes line up in columns.
    const QFontMetrics metrics(font);
    const QString line = QStringLiteral("18.12.2026 14:07:09.042 | <-- 02 0A FF ... (11б) сброшено");
    for (const QChar c : line)
        QCOMPARE(metrics.horizontalAdvance(c), metrics.horizontalAdvance(QLatin1Char('0')));

    // Each glyph as the view draws it, and the topmost row of its ink.
    const auto inkTop = [&font](const QString &text) {
        QImage image(64, 64, QImage::Format_Grayscale8);
        image.fill(255);
        {
            QPainter painter(&image);
            painter.setFont(font);
            painter.drawText(8, 48, text);
        }
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).value() < 128)
                    return y;
            }
        }
        return -1;
    };
    const int b = inkTop(QStringLiteral("б"));
    const int six = inkTop(QStringLiteral("6"));
    QVERIFY(b >= 0 && six >= 0);
    QVERIFY2(b < six, qPrintable(QStringLiteral("б's ink begins at row %1, 6's at %2").arg(b).arg(six)));
}

void tst_MainWindow::firstLineHasNothingAbove()
{
    MainWindow window;
    window.onLog(QtDebugMsg, QStringLiteral("first"));
    QTextDocument *document = logView(window)->document();
    // An empty document already has one block. The first message must fill that block; opening a
    // second would leave a blank line on top.
    QCOMPARE(document->blockCount(), 1);
    QVERIFY(document->firstBlock().text().endsWith(QStringLiteral(" | first")));
}

// The cap is 501 displayed lines. These messages are short enough to take one line each, so lines
// and entries count the same here.
void tst_MainWindow::logKeepsCap()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (int i = 1; i <= 501; ++i)
        window.onLog(QtDebugMsg, QString::number(i));
    QTextDocument *document = logView(window)->document();
    // Exactly 501 lines may stay; trimming begins with the next one, when message 502 pushes out
    // message 1.
    QCOMPARE(document->lineCount(), 501);
    QVERIFY(document->firstBlock().text().endsWith(QStringLiteral(" | 1")));

    window.onLog(QtWarningMsg, QStringLiteral("502"));
    QCOMPARE(document->lineCount(), 501);
    QVERIFY(document->firstBlock().text().endsWith(QStringLiteral(" | 2")));
    QVERIFY(document->lastBlock().text().endsWith(QStringLiteral(" | 502")));

    for (int i = 503; i <= 600; ++i)
        window.onLog(QtDebugMsg, QString::number(i));
    // After message 600 the log holds 100 to 600, which is again 501 entries.
    QCOMPARE(document->lineCount(), 501);
    QVERIFY(document->firstBlock().text().endsWith(QStringLiteral(" | 100")));
}

// Trimming works by displayed lines, not whole entries: an old entry that wraps is eaten from the
// top, one displayed line for each new message.
void tst_MainWindow::wrappedOldestEntryLosesOneDisplayedLine()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPlainTextEdit *view = logView(window);
    QTextDocument *document = view->document();

    window.onLog(QtDebugMsg, QString(400, QLatin1Char('w')));
    const QTextBlock wrapped = document->firstBlock();
    // The block has displayed lines to count only once it is laid out at a real width, which is
    // why the window is shown first.
    const int displayedLines = wrapped.layout()->lineCount();
    QVERIFY2(displayedLines >= 3, "the first entry must wrap over several displayed lines");
    // A copy taken before trimming starts to cut the block's text; all later expectations are
    // derived from it.
    const QString original = wrapped.text();

    // Fill up to the cap: the wrapped entry counts once per displayed line.
    while (document->lineCount() < 501)
        window.onLog(QtDebugMsg, QStringLiteral("x"));
    // The narrowing by the scroll bar can rewrap the first entry and add lines. Landing exactly on
    // the cap ensures that the next message has just one line to remove.
    QCOMPARE(document->lineCount(), 501);
    // Measured now: the scroll bar that appeared meanwhile narrowed the lines. The line's
    // trailing blank is where it breaks, not part of what it shows.
    QString firstLine = original.left(document->firstBlock().layout()->lineAt(0).textLength());
    while (firstLine.endsWith(QLatin1Char(' ')))
        firstLine.chop(1);
    QVERIFY(!firstLine.isEmpty() && firstLine.size() < original.size());

    window.onLog(QtDebugMsg, QStringLiteral("y"));
    // Only the first displayed line and the one character after it are gone.
    const QString rest = original.mid(firstLine.size() + 1);
    // If the line breaks at the blank before the letters, the first line is the 25 characters of
    // stamp, blank and bar; the blank goes with it, and all 400 letters remain.
    QCOMPARE(document->firstBlock().text(), rest);
    QVERIFY(document->lastBlock().text().endsWith(QStringLiteral(" | y")));

    // The next displayed line breaks inside the run of letters: the character after it is the
    // first letter of the line below, and it goes too.
    const int nextLine = document->firstBlock().layout()->lineAt(0).textLength();
    QVERIFY(nextLine > 0 && nextLine < rest.size());
    // The line must end in a letter, so there is no trailing blank to discount as there was above.
    QVERIFY(!rest.at(nextLine - 1).isSpace());
    window.onLog(QtDebugMsg, QStringLiteral("z"));
    // If the line shows 80 letters, positions 0 to 79 go with it and position 80 as well, so the
    // text goes on from position 81.
    QCOMPARE(document->firstBlock().text(), rest.mid(nextLine + 1));
}

void tst_MainWindow::logShowsNewestLineAfterScrollingUp()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QScrollBar *bar = logView(window)->verticalScrollBar();
    // 200 messages overflow the view but stay well under the cap, so trimming plays no part in
    // where the bar stands.
    for (int i = 0; i < 200; ++i)
        window.onLog(QtDebugMsg, QString::number(i));
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // Stands in for a user who has scrolled to the top; the next message must bring the view back
    // to the end.
    bar->setValue(0);
    window.onLog(QtDebugMsg, QStringLiteral("newest"));
    QCOMPARE(bar->value(), bar->maximum());
    // Asks which entry is drawn 5 pixels in from the lower left corner of the viewport, because
    // the bar's value alone does not prove that the newest line is visible.
    QVERIFY(logView(window)
                ->cursorForPosition(QPoint(5, logView(window)->viewport()->height() - 5))
                .block()
                .text()
                .endsWith(QStringLiteral(" | newest")));
}

// Widgets need a QApplication, which this macro creates; the guiless variant would not do.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
