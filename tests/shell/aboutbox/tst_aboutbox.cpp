/*
 * Tests the about box and the build details dialog by what they show: grabbed pixels, window state
 * and label texts. The drawing case relies on the fixed size of 285 by 288 that the defaults case
 * checks. The closing cases need a window system that exposes and activates windows, since they
 * wait for both. The dialog cases set the text of each TestFamily by hand and look for it in the
 * labels and tabs of the finished dialog.
 */
#include "aboutbox.h"
#include "appdefaults.h"
#include "builddetailsdialog.h"
#include "buildinfo.h"
#include "colourpalette.h"
#include "testfamily.h"

#include <QDate>
#include <QFontDatabase>
#include <QLabel>
#include <QMainWindow>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {
// Whether any pixel of the band (full width, rows top..bottom) differs from the background.
bool bandHasInk(const QImage& image, int top, int bottom, QColor background)
{
    // Both rows are inclusive and must lie inside the image: a pixel outside it reads as an
    // invalid colour, which would count as ink. The comparison is exact, so even a faint
    // antialiased edge counts.
    for (int y = top; y <= bottom; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != background)
                return true;
        }
    }
    return false;
}
} // namespace

class TestAboutBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defaultsWithoutSettings();
    void drawing_data();
    void drawing();
    void closesOnClick();
    void closesOnFocusLoss();
    void buildBlock();
    void buildDetailsTabs_data();
    void buildDetailsTabs();
    void buildDetailsOpenWithoutBrokenLines();
};

void TestAboutBox::initTestCase()
{
    // The fonts come from Qt resources and are registered before any case creates a widget.
    for (const char* face : {":/OpenSans-Light", ":/OpenSans-Regular", ":/OpenSans-Semibold"})
        QFontDatabase::addApplicationFont(QString::fromLatin1(face));
}

void TestAboutBox::defaultsWithoutSettings()
{
    // No settings file has been read: the built-in values.
    QVERIFY(AppDefaults::aboutIcon().isNull());
    QCOMPARE(AppDefaults::aboutTitle(), QStringLiteral("Generic Setup"));
    QCOMPARE(AppDefaults::aboutRelease(), QStringLiteral("0.0"));
    QCOMPARE(AppDefaults::aboutYear(), QString::number(QDate::currentDate().year()));
    AboutBox box(nullptr);
    box.setVersion(AppDefaults::aboutRelease());
    box.setYear(AppDefaults::aboutYear());
    QCOMPARE(box.size(), QSize(285, 288));
    QVERIFY(box.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(box.versionText(), QStringLiteral("Version 0.0"));
    QVERIFY(box.copyrightText().contains(AppDefaults::aboutYear()));
    QCOMPARE(box.palette().color(QPalette::Inactive, QPalette::Window), ColourPalette::kMilkGray);
}

void TestAboutBox::drawing_data()
{
    QTest::addColumn<bool>("withIcon");
    QTest::addColumn<QString>("title");
    QTest::newRow("icon-and-title") << true << "Pixavon Setup";
    QTest::newRow("empty-title-leaves-band-blank") << false << "";
}

void TestAboutBox::drawing()
{
    QFETCH(bool, withIcon);
    QFETCH(QString, title);
    AboutBox box(nullptr);
    QPixmap icon(40, 30);
    icon.fill(Qt::red);
    if (withIcon)
        box.setIcon(icon);
    box.setTitle(title);
    box.setVersion(QStringLiteral("1.2"));
    box.setYear(QStringLiteral("2026"));
    // grab() draws the box without showing it. The coordinates below are widget coordinates, so
    // they fit the image only at a device pixel ratio of 1.
    const QImage image = box.grab().toImage();
    const QColor background = ColourPalette::kMilkGray;

    // Icon: top edge at 52, centred.
    const int iconX = (285 - 40) / 2;
    // Half of 245 rounds down to 122, so the icon covers columns 122 to 161 and rows 52 to 81.
    // This line and the next test its opposite corners; without an icon neither may be red.
    QCOMPARE(image.pixelColor(iconX, 52) == QColor(Qt::red), withIcon);
    QCOMPARE(image.pixelColor(iconX + 39, 52 + 29) == QColor(Qt::red), withIcon);
    // The pixels just left of and just above the icon catch a shift by one.
    QVERIFY(image.pixelColor(iconX - 1, 60) != QColor(Qt::red));
    QVERIFY(image.pixelColor(iconX, 51) != QColor(Qt::red));
    // Title band 125..154, version band 165..184, nothing between them.
    QCOMPARE(bandHasInk(image, 125, 154, background), !title.isEmpty());
    QVERIFY(bandHasInk(image, 165, 184, background));
    QVERIFY(!bandHasInk(image, 155, 164, background));
    // The rule from (30, 205) to (w - 31, 205).
    QCOMPARE(image.pixelColor(30, 205), ColourPalette::kWolfGray);
    // Column 254 is the last one of the rule and 255 is background again, which leaves 30 free
    // columns on either side.
    QCOMPARE(image.pixelColor(285 - 31, 205), ColourPalette::kWolfGray);
    QCOMPARE(image.pixelColor(29, 205), background);
    QCOMPARE(image.pixelColor(285 - 30, 205), background);
    // The copyright notice below the rule, inside the box.
    QVERIFY(bandHasInk(image, 206, 287, background));
}

void TestAboutBox::closesOnClick()
{
    QMainWindow window;
    window.show();
    AboutBox box(&window);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(200, 250));
    QVERIFY(!box.isVisible());
    // A dialog's result starts as Rejected, so Accepted shows that it was ended by accepting and
    // not just hidden.
    QCOMPARE(box.result(), int(QDialog::Accepted));
}

void TestAboutBox::closesOnFocusLoss()
{
    QMainWindow window;
    window.show();
    AboutBox box(&window);
    box.show();
    box.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    // Focus can arrive after activation; the box must really have it before the case can test
    // losing it.
    QTRY_VERIFY(box.hasFocus());

    // Another window comes forward.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // Polls, because the focus change is delivered through the event loop.
    QTRY_VERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Accepted));
}

void TestAboutBox::buildBlock()
{
    const QString block = shellBuildInfo();
    const QRegularExpression format(QStringLiteral(
        "^\\*\\* Build information\\n"
        "\\tTime:     \\t(\\d{12})\\n"
        "\\tRC Tag:   \\t([^\\n]+)\\n"
        "\\tRevision: \\t([0-9a-f]+|-)\\n$"));
    // Captures the time, the tag and the revision, which is lowercase hex or a single dash.
    const QRegularExpressionMatch match = format.match(block);
    QVERIFY2(match.hasMatch(), qPrintable(block));
    // The pattern accepts any twelve digits; parsing also rejects impossible dates. 202601311405
    // reads as 31 January 2026, 14:05, while a month of 13 fails.
    const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMddHHmm"));
    QVERIFY2(stamp.isValid(), qPrintable(match.captured(1)));
}

void TestAboutBox::buildDetailsTabs_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("infos");
    QTest::newRow("two-families") << QStringList{"Pixavon", "Other"}
                                  << QStringList{"** Pixavon\n\tFirmware:\t1.2\n", "** Other\n"};
    // An empty name and an empty text still have to give a tab.
    QTest::newRow("family-without-build-info") << QStringList{""} << QStringList{""};
    // Without families the tab widget must still exist, with no tabs in it.
    QTest::newRow("no-family") << QStringList() << QStringList();
}

void TestAboutBox::buildDetailsTabs()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, infos);
    QMainWindow window;
    QList<Family*> families;
    for (int i = 0; i < names.size(); ++i) {
        auto* family = new TestFamily(&window, names.at(i));
        // names and infos run in parallel, so each row needs as many texts as names.
        family->buildInfo = infos.at(i);
        families << family;
    }
    // Declared after the window and therefore deleted before it, so a parent window would no
    // longer hold the dialog when its own children are deleted.
    const std::unique_ptr<QDialog> dialog(createBuildDetailsDialog(&window, families));
    QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Build Details"));
    QVERIFY(dialog->isSizeGripEnabled());

    // The first label is the shell's own block, unchanged and selectable.
    const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    QLabel* shellBlock = nullptr;
    for (QLabel* label : labels) {
        // Found by its exact text, so the check doesn't depend on the order in which findChildren
        // returns the labels.
        if (label->text() == shellBuildInfo())
            shellBlock = label;
    }
    QVERIFY(shellBlock);
    QVERIFY(shellBlock->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(shellBlock->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    // family() returns the family asked for, not the font actually used, so this holds even where
    // Menlo isn't installed.
    QCOMPARE(shellBlock->font().family(), QStringLiteral("Menlo"));

    auto* tabs = dialog->findChild<QTabWidget*>();
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(tabs->tabText(i), names.at(i));
        // Each page must be a scroll area holding a label; either cast gives null for another
        // type, and the check after it stops the case before the pointer is used.
        auto* scroll = qobject_cast<QScrollArea*>(tabs->widget(i));
        QVERIFY(scroll);
        auto* text = qobject_cast<QLabel*>(scroll->widget());
        QVERIFY(text);
        QCOMPARE(text->text(), infos.at(i));
    }
}

// A family's block with a full 40-digit revision: at the opening size every line of every block
// fits its label, so none is broken in the middle.
void TestAboutBox::buildDetailsOpenWithoutBrokenLines()
{
    QMainWindow window;
    auto* family = new TestFamily(&window, QStringLiteral("Pixavons"));
    family->buildInfo = QStringLiteral("** Build information\n\tRevision: \t1f54dd9ff23ec001ba11c21ceb3b2512e1ec41d9\n"
                                       "\tCPU Version:\t\t*0x570b4da3\n");
    const std::unique_ptr<QDialog> dialog(createBuildDetailsDialog(&window, {family}));
    // The labels get their real widths only once the dialog is shown and laid out. With a single
    // family, its tab is the current one and is laid out too.
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        const QFontMetrics metrics(label->font());
        for (const QString& line : label->text().split('\n')) {
            // The rectangle is far wider than any line here, so the result is the unwrapped width.
            // Tabs are expanded because the blocks use them for alignment, and the empty piece
            // after the last line break needs no width.
            const int needed = metrics.boundingRect(QRect(0, 0, 100000, 1000), Qt::TextExpandTabs, line).width();
            QVERIFY2(needed <= label->contentsRect().width(),
                     qPrintable(QStringLiteral("%1 needs %2, the label is %3 wide")
                                    .arg(line).arg(needed).arg(label->contentsRect().width())));
        }
    }
}

QTEST_MAIN(TestAboutBox)
#include "tst_aboutbox.moc"
