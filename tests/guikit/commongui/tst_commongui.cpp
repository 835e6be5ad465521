/*
 * Checks font lookup, label colours, colour texts, fixed-point conversion, faded icons and UTF-8
 * conversion by comparing results with literal values. The embedded faces are registered once,
 * before the first test, and the font and label checks rely on that. In the tables, QTEST compares
 * a result with the column it names, so those columns are not fetched into variables.
 */
#include "colourpalette.h"
#include "commongui.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QtTest>

using namespace CommonGui;

// The embedded faces must be registered under the kit's own family names, and every text style,
// colour text and conversion must come out exactly as the widgets expect.
class TestCommonGui : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void embeddedFacesCarryTheKitFamilies_data();
    void embeddedFacesCarryTheKitFamilies();
    void styleTable_data();
    void styleTable();
    void labelPalette();
    void colourTexts_data();
    void colourTexts();
    void fixedPoint_data();
    void fixedPoint();
    void fadedIcon_data();
    void fadedIcon();
    void fadedPairKeepsBothForms();
    void utf8Conversions();
};

// addApplicationFont() returns -1 when a face cannot be loaded. Failing here matters because a
// font request would otherwise be matched to some substitute family and later tests would point at
// the wrong cause.
void TestCommonGui::initTestCase()
{
    for (const char* face : {":/OpenSans-Light", ":/OpenSans-Regular", ":/OpenSans-Semibold"})
        QVERIFY2(QFontDatabase::addApplicationFont(QString::fromLatin1(face)) >= 0, face);
}

void TestCommonGui::embeddedFacesCarryTheKitFamilies_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("family");
    QTest::newRow("light") << int(Light30) << "OVD Open Sans Light";
    QTest::newRow("regular") << int(Regular13) << "OVD Open Sans";
    QTest::newRow("semibold") << int(Semibold15) << "OVD Open Sans Semibold";
}

void TestCommonGui::embeddedFacesCarryTheKitFamilies()
{
    QFETCH(int, style);
    QFETCH(QString, family);
    QVERIFY(QFontDatabase().families().contains(family));
    // What the font system actually resolves, not just what was asked for.
    QCOMPARE(QFontInfo(font(style)).family(), family);
}

// Styles are given as raw numbers, so renumbering them breaks these rows. The weights 25, 50, 63
// and 75 are QFont's Light, Normal, DemiBold and Bold. Numbers without a style, here -1, 9, 10 and
// 12, must give Times 24 Bold rather than fail.
void TestCommonGui::styleTable_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("weight");
    QTest::newRow("Light30") << 0 << "OVD Open Sans Light" << 30 << 25;
    QTest::newRow("Regular15") << 1 << "OVD Open Sans" << 15 << 50;
    QTest::newRow("Semibold15") << 2 << "OVD Open Sans Semibold" << 15 << 63;
    QTest::newRow("Regular13") << 3 << "OVD Open Sans" << 13 << 50;
    QTest::newRow("Semibold13") << 4 << "OVD Open Sans Semibold" << 13 << 63;
    QTest::newRow("Regular11") << 5 << "OVD Open Sans" << 11 << 50;
    QTest::newRow("Semibold11") << 6 << "OVD Open Sans Semibold" << 11 << 63;
    QTest::newRow("Regular12") << 7 << "OVD Open Sans" << 12 << 50;
    QTest::newRow("Semibold12") << 8 << "OVD Open Sans Semibold" << 12 << 63;
    QTest::newRow("9 falls back") << 9 << "Times" << 24 << 75;
    QTest::newRow("10 falls back") << 10 << "Times" << 24 << 75;
    QTest::newRow("Light21") << 11 << "OVD Open Sans Light" << 21 << 25;
    QTest::newRow("12 falls back") << 12 << "Times" << 24 << 75;
    QTest::newRow("negative falls back") << -1 << "Times" << 24 << 75;
}

void TestCommonGui::styleTable()
{
    QFETCH(int, style);
    QFETCH(int, points);
    const QFont f = font(style);
    QTEST(f.family(), "family");
    QTEST(f.weight(), "weight");
    QVERIFY(!f.italic());
    // Sizes are 72-dpi points scaled to the screen: 13 pt is 9.75 pt at 96 dpi.
    const int dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch());
    // The division is done in double, so a fraction survives: 30 points at 96 dpi is 2160 / 96 =
    // 22.5.
    QCOMPARE(f.pointSizeF(), double(points * 72) / dpi);
}

void TestCommonGui::labelPalette()
{
    QWidget parent;
    QLabel* l = label(Regular13, ColourPalette::kWinterSkyGray, &parent);
    QCOMPARE(l->parent(), &parent);
    QCOMPARE(l->palette().color(QPalette::Active, QPalette::WindowText), QColor(71, 71, 71));
    QCOMPARE(l->palette().color(QPalette::Inactive, QPalette::WindowText), QColor(71, 71, 71));
    // Disabled text keeps the colour and drops its alpha to 100, so it needs its own check beside
    // the two opaque groups.
    QCOMPARE(l->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(71, 71, 71, 100));
    QCOMPARE(l->font().family(), QStringLiteral("OVD Open Sans"));
}

void TestCommonGui::colourTexts_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("rgba");
    QTest::newRow("accent built-in") << QColor(100, 100, 100) << "#646464" << "rgba(100, 100, 100, 100)";
    QTest::newRow("single digits are padded") << QColor(5, 10, 255) << "#050aff" << "rgba(5, 10, 255, 100)";
    QTest::newRow("milk") << ColourPalette::kMilkGray << "#f1f1f1" << "rgba(241, 241, 241, 100)";
}

void TestCommonGui::colourTexts()
{
    QFETCH(QColor, colour);
    QTEST(ColourPalette::toHtmlQString(colour), "html");
    QTEST(ColourPalette::toHtmlQString(colour, ColourPalette::kDisabledAlpha), "rgba");
}

// The rows fit floor(value * 10^decimals + 0.5): -2.5 gives floor(-2.0) = -2 and -2.6 gives
// floor(-2.1) = -3. Rounding halves away from zero, as std::round does, would turn -2.5 into -3.
// 1.005 is stored slightly below its decimal value, so times 100 it stays under 100.5 and gives
// 100.
void TestCommonGui::fixedPoint_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<int>("fixed");
    QTest::newRow("half rounds up") << 2.5 << 0 << 3;
    QTest::newRow("negative half rounds towards +inf") << -2.5 << 0 << -2;
    QTest::newRow("negative beyond half") << -2.6 << 0 << -3;
    QTest::newRow("minus one half") << -0.5 << 0 << 0;
    QTest::newRow("binary 1.005 is below half") << 1.005 << 2 << 100;
    QTest::newRow("two decimals") << 12.34 << 2 << 1234;
}

void TestCommonGui::fixedPoint()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(int, fixed);
    QCOMPARE(toFixedPoint(value, decimals), fixed);
    QCOMPARE(fromFixedPoint(1234, 2), 12.34);
}

// The alpha is the percentage of 255, rounded: 30% is 76.5 and gives 77, 75% is 191.25 and gives
// 191, 40% is 102. The value 4 names no opacity and must leave the picture fully transparent.
void TestCommonGui::fadedIcon_data()
{
    QTest::addColumn<int>("opacity");
    QTest::addColumn<int>("alpha");
    QTest::newRow("30") << int(Opacity30) << 77;
    QTest::newRow("100") << int(Opacity100) << 255;
    QTest::newRow("75") << int(Opacity75) << 191;
    QTest::newRow("40") << int(Opacity40) << 102;
    QTest::newRow("unknown is transparent") << 4 << 0;
}

void TestCommonGui::fadedIcon()
{
    QFETCH(int, opacity);
    QFETCH(int, alpha);
    QPixmap source(8, 6);
    source.fill(Qt::red);
    const QPixmap result = createTransparentIcon(source, IconOpacity(opacity));
    QCOMPARE(result.size(), source.size());
    const int actual = result.toImage().pixelColor(3, 3).alpha();
    QVERIFY2(qAbs(actual - alpha) <= 2, qPrintable(QString::number(actual)));
}

void TestCommonGui::fadedPairKeepsBothForms()
{
    QPixmap one(10, 10), two(20, 20);
    one.fill(Qt::blue);
    two.fill(Qt::blue);
    // The ratio marks the 20 by 20 picture as covering 10 by 10 logical pixels. Fading must carry
    // it over, or the copy would be drawn at double size.
    two.setDevicePixelRatio(2.0);
    const HiDpiPixmap faded = createTransparentIcon(HiDpiPixmap(one, two), Opacity75);
    QCOMPARE(faded.pixmap.size(), QSize(10, 10));
    QCOMPARE(faded.pixmap2x.size(), QSize(20, 20));
    QCOMPARE(faded.pixmap2x.devicePixelRatio(), 2.0);
    QVERIFY(qAbs(faded.pixmap2x.toImage().pixelColor(5, 5).alpha() - 191) <= 1);
    QCOMPARE(faded.forDevicePixelRatio(2.0).size(), QSize(20, 20));
    QCOMPARE(faded.forDevicePixelRatio(1.0).size(), QSize(10, 10));
    // Without a 2x form the 1x form serves every screen.
    QCOMPARE(HiDpiPixmap(one).forDevicePixelRatio(2.0).size(), QSize(10, 10));
}

void TestCommonGui::utf8Conversions()
{
    // The literal is split before the last letter because a hex escape takes in as many hex digits
    // as follow, and "e" is one.
    QCOMPARE(toCString(QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e")), std::string("Gr\xc3\xbc\xc3\x9f" "e"));
    QCOMPARE(toCString(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")), std::string("ab"));
    // The length is passed so that the string holds the zero byte; the conversion must stop there,
    // as it does in the other direction above.
    QCOMPARE(toQString(std::string("ab\0cd", 5)), QStringLiteral("ab"));
    // The qualified name picks the kit's operator, since plain + would also bring Qt's own
    // overloads for QString and const char* into the choice.
    QCOMPARE(CommonGui::operator+(QStringLiteral("a"), "\xc3\xa9"), QString::fromUtf8("a\xc3\xa9"));
    QCOMPARE(CommonGui::operator+(QStringLiteral("a"), nullptr), QStringLiteral("a"));
}

QTEST_MAIN(TestCommonGui)
#include "tst_commongui.moc"
