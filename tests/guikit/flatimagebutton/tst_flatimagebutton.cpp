#include "flatimagebutton.h"

#include <QEnterEvent>
#include <QPainter>
#include <QtTest>

// Which picture the button shows in each state, and the size it takes from its picture.
class TestFlatImageButton : public QObject
{
    Q_OBJECT

private slots:
    void sizeFromPicture_data();
    void sizeFromPicture();
    void statePainting_data();
    void statePainting();
    void hoverBackgroundUnderHoverImage();
    void activationHidesHoverUntilPointerMoves();
    void missingResourceGivesEmptyButton();
};

namespace {
QPixmap solid(const QColor& colour, QSize size = QSize(20, 20), qreal ratio = 1.0)
{
    QPixmap pixmap(size);
    pixmap.fill(colour);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QColor shownColour(QWidget& widget)
{
    const QImage image = widget.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

void enter(QWidget& widget)
{
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&widget, &event);
}

void leave(QWidget& widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &event);
}

const QColor kNormal(Qt::red);
const QColor kDisabled(Qt::gray);
const QColor kHover(Qt::green);
const QColor kPressed(Qt::blue);
const QColor kChecked(Qt::yellow);

enum Image { Normal = 1, Disabled = 2, Hover = 4, Pressed = 8, Checked = 16 };
} // namespace

void TestFlatImageButton::sizeFromPicture_data()
{
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("2x 64x64 is 32x32") << QSize(64, 64) << 2.0 << QSize(32, 32);
    QTest::newRow("1x 40x20") << QSize(40, 20) << 1.0 << QSize(40, 20);
    QTest::newRow("2x odd pixels round half up") << QSize(33, 35) << 2.0 << QSize(17, 18);
}

void TestFlatImageButton::sizeFromPicture()
{
    QFETCH(QSize, pixels);
    QFETCH(qreal, ratio);
    QFETCH(QSize, expected);
    FlatImageButton fromPixmap(solid(kNormal, pixels, ratio));
    QCOMPARE(fromPixmap.size(), expected);
    QCOMPARE(fromPixmap.minimumSize(), expected);
    QCOMPARE(fromPixmap.maximumSize(), expected);

    FlatImageButton later;
    later.setImage(solid(kNormal, pixels, ratio));
    QCOMPARE(later.size(), expected);
}

void TestFlatImageButton::statePainting_data()
{
    QTest::addColumn<int>("images");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<bool>("down");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QColor>("expected");
    const int all = Normal | Disabled | Hover | Pressed | Checked;
    QTest::newRow("normal") << all << true << false << false << false << kNormal;
    QTest::newRow("disabled with disabled image") << all << false << true << true << true << kDisabled;
    QTest::newRow("disabled without disabled image") << (all & ~Disabled) << false << false << false << false << kNormal;
    QTest::newRow("checked") << all << true << false << false << true << kChecked;
    QTest::newRow("checked and hovered shows hover") << all << true << true << false << true << kHover;
    QTest::newRow("pressed beats hover") << all << true << true << true << true << kPressed;
    QTest::newRow("pressed without pressed image") << (all & ~Pressed) << true << false << true << false << kNormal;
    QTest::newRow("hovered without hover image") << (all & ~Hover) << true << true << false << true << kChecked;
}

void TestFlatImageButton::statePainting()
{
    QFETCH(int, images);
    QFETCH(bool, enabled);
    QFETCH(bool, hovered);
    QFETCH(bool, down);
    QFETCH(bool, checked);
    QFETCH(QColor, expected);

    FlatImageButton button(solid(kNormal));
    if (images & Disabled)
        button.setDisabledImage(solid(kDisabled));
    if (images & Hover)
        button.setHoverImage(solid(kHover));
    if (images & Pressed)
        button.setPressedImage(solid(kPressed));
    if (images & Checked)
        button.setCheckedImage(solid(kChecked));
    button.setCheckable(true);
    button.setChecked(checked);
    button.setDown(down);
    button.setEnabled(enabled);
    if (hovered)
        enter(button);
    QCOMPARE(shownColour(button), expected);
}

void TestFlatImageButton::hoverBackgroundUnderHoverImage()
{
    // The hover picture is transparent on its left half: the background shows through there.
    QPixmap hover(20, 20);
    hover.fill(Qt::transparent);
    QPainter(&hover).fillRect(10, 0, 10, 20, kHover);
    FlatImageButton button(solid(kNormal));
    button.setHoverBackgroundImage(solid(kPressed));
    button.setHoverImage(hover);
    enter(button);
    const QImage image = button.grab().toImage();
    QCOMPARE(image.pixelColor(3, 10), kPressed);
    QCOMPARE(image.pixelColor(15, 10), kHover);
    leave(button);
    QCOMPARE(shownColour(button), kNormal);
}

void TestFlatImageButton::activationHidesHoverUntilPointerMoves()
{
    FlatImageButton button(solid(kNormal));
    button.setHoverImage(solid(kHover));
    enter(button);
    QCOMPARE(shownColour(button), kHover);

    // Back from another application with the pointer still resting on the button.
    for (QEvent::Type type : {QEvent::WindowDeactivate, QEvent::WindowActivate}) {
        QEvent event(type);
        QCoreApplication::sendEvent(&button, &event);
        QVERIFY(!button.isHovered());
        QCOMPARE(shownColour(button), kNormal);
    }
    leave(button);
    QCOMPARE(shownColour(button), kNormal);
    enter(button);
    QCOMPARE(shownColour(button), kHover);
}

void TestFlatImageButton::missingResourceGivesEmptyButton()
{
    FlatImageButton button(QStringLiteral(":/NoSuchPicture"));
    QVERIFY(button.image().isNull());
    QCOMPARE(button.size(), QSize(0, 0));
    button.grab(); // paints nothing, and does not fail
}

QTEST_MAIN(TestFlatImageButton)
#include "tst_flatimagebutton.moc"
