#include "colourpalette.h"
#include "flatimagebutton.h"
#include "imagegroupbutton.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

// The choice button fades its picture by state and colours its caption by the checked state.
class TestImageGroupButton : public QObject
{
    Q_OBJECT

private slots:
    void fadedImages_data();
    void fadedImages();
    void captionFollowsCheckedState();
    void noFadeShowsFullStrength();
    void withoutCaption();
    void sizedInLogicalPixels();
    void captionColourSurvivesReparenting();
};

namespace {
QPixmap opaque(QSize size = QSize(40, 30), qreal ratio = 1.0)
{
    QPixmap pixmap(size);
    pixmap.fill(QColor(10, 20, 30));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

int alphaOf(const QPixmap& pixmap)
{
    return pixmap.toImage().pixelColor(1, 1).alpha();
}

QColor captionColour(const ImageGroupButton& button, QPalette::ColorGroup group = QPalette::Active)
{
    return button.caption()->palette().color(group, QPalette::WindowText);
}
} // namespace

void TestImageGroupButton::fadedImages_data()
{
    QTest::addColumn<bool>("noFade");
    QTest::addColumn<int>("normal");
    QTest::addColumn<int>("hover");
    QTest::addColumn<int>("checked");
    QTest::newRow("faded") << false << 77 << 191 << 255; // 30 %, 75 %, 100 % of 255 (painter opacity steps by 1/256)
    QTest::newRow("no fade") << true << 255 << 255 << 255;
}

void TestImageGroupButton::fadedImages()
{
    QFETCH(bool, noFade);
    QFETCH(int, normal);
    QFETCH(int, hover);
    QFETCH(int, checked);
    ImageGroupButton button(opaque(), QStringLiteral("Caption"), noFade);
    QVERIFY(qAbs(alphaOf(button.button()->image()) - normal) <= 3);
    QVERIFY(qAbs(alphaOf(button.button()->hoverImage()) - hover) <= 3);
    QVERIFY(qAbs(alphaOf(button.button()->checkedImage()) - checked) <= 3);
    QVERIFY(button.button()->isCheckable());
}

void TestImageGroupButton::captionFollowsCheckedState()
{
    using namespace ColourPalette;
    ImageGroupButton button(opaque(), QStringLiteral("Caption"), false);
    QCOMPARE(button.caption()->text(), QStringLiteral("Caption"));
    QCOMPARE(button.uncheckedColour(), QColor(94, 94, 94, 127));
    QCOMPARE(button.checkedColour(), QColor(94, 94, 94, 255));
    QCOMPARE(button.disabledColour(), QColor(71, 71, 71, 100));
    QCOMPARE(captionColour(button), button.uncheckedColour());
    QCOMPARE(captionColour(button, QPalette::Disabled), button.disabledColour());

    button.button()->setChecked(true);
    QCOMPARE(captionColour(button), button.checkedColour());
    QCOMPARE(captionColour(button, QPalette::Inactive), button.checkedColour());
    QCOMPARE(captionColour(button, QPalette::Disabled), button.disabledColour());
    button.button()->setChecked(false);
    QCOMPARE(captionColour(button), button.uncheckedColour());
}

void TestImageGroupButton::noFadeShowsFullStrength()
{
    ImageGroupButton button(opaque(), QStringLiteral("Caption"), true);
    QCOMPARE(captionColour(button), button.checkedColour());
    QCOMPARE(alphaOf(button.button()->grab()), 255);
}

void TestImageGroupButton::withoutCaption()
{
    ImageGroupButton button(opaque(), false);
    QVERIFY(!button.caption());
    QVERIFY(!button.checkedColour().isValid());
    QVERIFY(!button.uncheckedColour().isValid());
    button.button()->setChecked(true); // nothing to colour, nothing breaks
    QVERIFY(button.button()->isChecked());
    QCOMPARE(button.maximumSize(), QSize(40, 30));
}

void TestImageGroupButton::sizedInLogicalPixels()
{
    // A 2x picture draws at half its pixel size, so the button must not be twice as big.
    ImageGroupButton button(opaque(QSize(64, 64), 2.0), false);
    QCOMPARE(button.button()->size(), QSize(32, 32));
    QCOMPARE(button.button()->image().devicePixelRatio(), 2.0);
    button.setImages(opaque(QSize(20, 10)), opaque(), opaque());
    QCOMPARE(button.button()->size(), QSize(20, 10));
}

void TestImageGroupButton::captionColourSurvivesReparenting()
{
    // Pages are often built apart and then put into a styled window; Qt then restores an older
    // palette on widgets inside the styled part, and the caption must keep its colour anyway.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* page = new QFrame;
    page->setObjectName(QStringLiteral("page"));
    page->setStyleSheet(QStringLiteral("QFrame#page { background: white; }"));
    auto* button = new ImageGroupButton(opaque(), QStringLiteral("WWWW"), false, page);
    new QVBoxLayout(page);
    page->layout()->addWidget(button);
    layout->addWidget(page);
    window.show();
    QCoreApplication::processEvents();
    QCOMPARE(captionColour(*button), button->uncheckedColour());

    // The darkest pixel of the caption is its text colour over white.
    const QImage shot = button->caption()->grab().toImage();
    int darkest = 255;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            darkest = qMin(darkest, qGray(shot.pixel(x, y)));
    const int expected = 255 - (255 - 94) * 127 / 255; // grey 94 at alpha 127 over white
    QVERIFY2(qAbs(darkest - expected) <= 12, qPrintable(QString::number(darkest)));
}

QTEST_MAIN(TestImageGroupButton)
#include "tst_imagegroupbutton.moc"
