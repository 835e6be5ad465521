/*
 * Builds buttons from pictures of one plain colour each and tells from the colour of a grabbed
 * pixel which picture was painted. Hover, window activation and some focus changes are sent as
 * events straight to the widget, so the results do not hang on where the real pointer is. The
 * keyboard focus test alone needs an active window, and it swaps the shared accent colour for its
 * own while it runs.
 */
#include "colourpalette.h"
#include "flatimagebutton.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QScopeGuard>
#include <QVBoxLayout>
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
    void keyboardFocusShows_data();
    void keyboardFocusShows();
};

namespace {
// The size is in pixels; with ratio 2, 64 by 64 pixels cover 32 by 32 logical ones.
QPixmap solid(const QColor& colour, QSize size = QSize(20, 20), qreal ratio = 1.0)
{
    QPixmap pixmap(size);
    pixmap.fill(colour);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// grab() makes the widget paint itself even when it was never shown. The centre is taken from the
// image's size, not the widget's, because a scaled screen gives more pixels than logical units.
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

// Bits that say which pictures a button is given: all five make 31, and all & ~Disabled makes 29.
enum Image { Normal = 1, Disabled = 2, Hover = 4, Pressed = 8, Checked = 16 };
} // namespace

void TestFlatImageButton::sizeFromPicture_data()
{
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("2x 64x64 is 32x32") << QSize(64, 64) << 2.0 << QSize(32, 32);
    QTest::newRow("1x 40x20") << QSize(40, 20) << 1.0 << QSize(40, 20);
    // 33 / 2 = 16.5 becomes 17 and 35 / 2 = 17.5 becomes 18.
    QTest::newRow("2x odd pixels round half up") << QSize(33, 35) << 2.0 << QSize(17, 18);
}

void TestFlatImageButton::sizeFromPicture()
{
    QFETCH(QSize, pixels);
    QFETCH(qreal, ratio);
    QFETCH(QSize, expected);
    FlatImageButton fromPixmap(solid(kNormal, pixels, ratio));
    QCOMPARE(fromPixmap.size(), expected);
    // Equal minimum and maximum keep a layout from stretching the button.
    QCOMPARE(fromPixmap.minimumSize(), expected);
    QCOMPARE(fromPixmap.maximumSize(), expected);

    FlatImageButton later;
    later.setImage(solid(kNormal, pixels, ratio));
    QCOMPARE(later.size(), expected);
}

// The rows set the order: disabled, pressed, hover, checked, normal. A state without its picture
// falls through to the next that applies: with no hover picture, a hovered and checked button
// shows the checked one.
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
    // QAbstractButton ignores setChecked() until the button is checkable, so this comes first.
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
    // The painter is a temporary that ends with this statement, so the pixmap is no longer being
    // painted on when it is handed over below.
    QPainter(&hover).fillRect(10, 0, 10, 20, kHover);
    FlatImageButton button(solid(kNormal));
    // No pressed picture is set in this test; kPressed just serves as a third colour for the
    // background.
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
        // Activation must not bring the hover back by itself: after both events the button paints
        // its normal picture although no Leave has come. A new Leave and Enter pair then restores
        // it.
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
    // A picture that cannot be loaded leaves a null pixmap, and the size taken from it is 0 by 0.
    FlatImageButton button(QStringLiteral(":/NoSuchPicture"));
    QVERIFY(button.image().isNull());
    QCOMPARE(button.size(), QSize(0, 0));
    button.grab(); // paints nothing, and does not fail
}

void TestFlatImageButton::keyboardFocusShows_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("shown");
    QTest::newRow("arrow reached with Tab") << 40 << int(Qt::TabFocusReason) << true;
    QTest::newRow("arrow reached with Shift+Tab") << 40 << int(Qt::BacktabFocusReason) << true;
    QTest::newRow("arrow clicked") << 40 << int(Qt::MouseFocusReason) << false;
    QTest::newRow("dot reached with Tab") << 10 << int(Qt::TabFocusReason) << true;
    QTest::newRow("dot clicked") << 10 << int(Qt::MouseFocusReason) << false;
}

// Focus that came from the keyboard shows in the accent colour: a ring inside the edge of a
// button with room for one, the whole picture for a small one (a page dot). It stays while the
// window is left and re-entered, and goes with the focus.
void TestFlatImageButton::keyboardFocusShows()
{
    QFETCH(int, side);
    QFETCH(int, reason);
    QFETCH(bool, shown);
    // None of the pictures uses this colour, so finding it means the focus mark was painted.
    const QColor accent(0, 160, 140);
    const QColor before = ColourPalette::kAccentColour;
    ColourPalette::kAccentColour = accent;
    // The accent is shared state. QVERIFY and QCOMPARE return from the function on failure, and
    // the guard puts the old colour back then too.
    const auto restore = qScopeGuard([before] { ColourPalette::kAccentColour = before; });
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new FlatImageButton(solid(kNormal, QSize(side, side)));
    auto* other = new FlatImageButton(solid(kNormal));
    layout->addWidget(button);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // Where the focus shows: on the ring (the middle of the left edge) or, small, the centre.
    const QPoint mark = side < FlatImageButton::kSmallestRinged ? QPoint(side / 2, side / 2) : QPoint(1, side / 2);
    auto markColour = [&] { return button->grab().toImage().pixelColor(mark); };
    // Moves the focus away first: setting it on a widget that already has it sends no new focus
    // event, and the reason under test would not arrive.
    other->setFocus(Qt::OtherFocusReason);
    QCOMPARE(markColour(), kNormal);
    button->setFocus(Qt::FocusReason(reason));
    QVERIFY(button->hasFocus());
    QCOMPARE(button->showsFocusRing(), shown);
    QCOMPARE(markColour(), shown ? accent : kNormal);
    if (side >= FlatImageButton::kSmallestRinged)
        QCOMPARE(button->grab().toImage().pixelColor(side / 2, side / 2), kNormal);

    // Imitates leaving the window and coming back. This reason must neither clear a mark that came
    // from Tab nor add one after a click, so the earlier result still holds.
    for (QEvent::Type type : {QEvent::FocusOut, QEvent::FocusIn}) {
        QFocusEvent event(type, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(button, &event);
    }
    QCOMPARE(markColour(), shown ? accent : kNormal);
    other->setFocus(Qt::TabFocusReason);
    QVERIFY(!button->showsFocusRing());
    QCOMPARE(markColour(), kNormal);
}

QTEST_MAIN(TestFlatImageButton)
#include "tst_flatimagebutton.moc"
