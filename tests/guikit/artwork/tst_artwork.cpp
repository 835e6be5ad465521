/*
 * Loads pictures from the Qt resources by name, first directly through QImageReader and QPixmap,
 * then through FlatImageButton and BusyButton. A table lists the names and, for some, the size
 * that layouts count on. The direct tests compare pixel sizes of the two forms; the button tests
 * compare logical widget sizes with the pixels behind them, and so need the doubled screen ratio.
 */
#include "busybutton.h"
#include "flatimagebutton.h"

#include <QImageReader>
#include <QtTest>

// Every picture the shell, the kit and the plug-in name exists in its plain and its "@2x"
// form, the 2x form is exactly twice the size, and on a double-density screen (this test runs
// with QT_SCALE_FACTOR=2) the kit's buttons pick the 2x form and keep their logical size.
class TestArtwork : public QObject
{
    Q_OBJECT

private slots:
    void bothForms_data();
    void bothForms();
    void pluginPicturesWithAndWithoutSlash();
    void buttonsPickTheDoubleForm();
};

void TestArtwork::bothForms_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size"); // empty: any size
    const QStringList shell = {"Logo", "LeftArrow", "LeftArrow_Hover", "RightArrow", "RightArrow_Hover",
                               "Dot_On", "Dot_Off", "Setup", "Setup_Hover", "Cross", "Cross_Hover",
                               "Gallery", "GalleryHover", "List", "ListHover", "Close", "Close_Push"};
    QStringList kit = {"Checkbox", "Checkbox_Active", "Checkbox_Active_Disabled", "Checkbox_Disabled",
                       "Checkbox_Hover", "Radio", "Radio_Active", "Radio_Active_Disabled", "Radio_Disabled",
                       "Radio_Hover", "Field_Icon_OK", "Field_Icon_Alert", "Dropdown_Arrow",
                       "Dropdown_Arrow_Disabled", "Tick", "Refresh", "Busy_Close"};
    for (int i = 1; i <= 12; ++i)
        kit << QStringLiteral("Busy_Frame_%1").arg(i);
    // An invalid QSize switches the size check off, so these rows test only that both forms exist
    // and agree with each other.
    for (const QString& name : shell + kit)
        QTest::newRow(qPrintable(name)) << QStringLiteral(":/") + name << QSize();
    // Checkbox and Radio appear a second time, now with a fixed size, so a wrong size fails under
    // a row name of its own.
    for (const char* name : {"Checkbox", "Radio"})
        QTest::newRow(qPrintable(QStringLiteral("%1 is 18x18").arg(name))) << QStringLiteral(":/%1").arg(name) << QSize(18, 18);
    QTest::newRow("field icon fits its 17x17 label") << ":/Field_Icon_OK" << QSize(17, 17);
    QTest::newRow("Pixavon") << ":Pixavon" << QSize(400, 200);
    QTest::newRow("PixavonThumb") << ":PixavonThumb" << QSize(200, 64);
}

void TestArtwork::bothForms()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QImageReader one(name);
    // QImageReader opens exactly the name it is given and does not pick a form by screen density,
    // so the 2x picture is asked for explicitly.
    QImageReader two(name + QStringLiteral("@2x"));
    QCOMPARE(QString::fromLatin1(one.format()), QStringLiteral("png"));
    const QImage plain = one.read();
    const QImage doubled = two.read();
    QVERIFY2(!plain.isNull(), qPrintable(name + ": " + one.errorString()));
    QVERIFY2(!doubled.isNull(), qPrintable(name + "@2x: " + two.errorString()));
    // Both sizes are in pixels: an 18x18 checkbox needs a 2x picture of 36x36.
    QCOMPARE(doubled.size(), plain.size() * 2);
    QCOMPARE(doubled.devicePixelRatio(), 2.0); // Qt reads the "@2x" name as ratio 2
    if (size.isValid())
        QCOMPARE(plain.size(), size);
    QVERIFY2(plain.hasAlphaChannel(), "pictures sit on the window's colour");
}

void TestArtwork::pluginPicturesWithAndWithoutSlash()
{
    // The pictures must be found with and without the slash after the colon, in the plain form and
    // when "@2x" is spelled out.
    for (const char* name : {":Pixavon", ":/Pixavon", ":PixavonThumb", ":/PixavonThumb", ":Pixavon@2x", ":/PixavonThumb@2x"})
        QVERIFY2(!QPixmap(QString::fromLatin1(name)).isNull(), name);
}

void TestArtwork::buttonsPickTheDoubleForm()
{
    // Checked first, because at a ratio of 1 the expectations below would fail for a reason that
    // has nothing to do with the buttons.
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
    FlatImageButton logo(QStringLiteral(":/Logo"));
    QCOMPARE(logo.image().devicePixelRatio(), 2.0);
    // The reader reports the plain picture's pixels, which equal the button's logical size only if
    // the 2x picture is divided by its ratio.
    QCOMPARE(logo.size(), QImageReader(":/Logo").size());

    FlatImageButton device(QStringLiteral(":Pixavon"));
    QCOMPARE(device.size(), QSize(400, 200));
    // 800x400 pixels at ratio 2 fill the 400x200 logical size above, so the sharper picture does
    // not enlarge the button.
    QCOMPARE(device.image().size(), QSize(800, 400));

    BusyButton busy;
    QCOMPARE(busy.size(), QSize(32, 32));
    QCOMPARE(busy.image().devicePixelRatio(), 2.0);
    // The hover picture is held separately from the normal one, so it could be left in the plain
    // form unnoticed.
    QCOMPARE(busy.hoverImage().devicePixelRatio(), 2.0);
}

QTEST_MAIN(TestArtwork)
#include "tst_artwork.moc"
