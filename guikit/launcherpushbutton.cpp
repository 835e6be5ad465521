/*
 * Dresses a push button by filling a colour set and handing it to the shared style sheet builder,
 * then fixes its font and size. Key presses go to pressOnReturn first.
 */
#include "launcherpushbutton.h"

#include "buttonkeys_p.h"
#include "colourpalette.h"
#include "commongui.h"
#include "pushbuttonstyle_p.h"

LauncherPushButton::LauncherPushButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setup();
}

void LauncherPushButton::setup()
{
    using namespace ColourPalette;
    GuikitPrivate::PushButtonColours colours;
    colours.top = kOwlGray;
    colours.bottom = kAsphaltGray;
    colours.border = kNightskyGray;
    colours.text = kBonesGray;
    colours.pressed = kAsphaltGray;
    // The builder inserts this rule as it stands, so its two colours must be filled in here.
    colours.toggledRule = QStringLiteral(
        "QPushButton:toggled {\tbackground-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2);}")
        .arg(toHtmlQString(kStormGray), toHtmlQString(kHurricaneGray));
    colours.defaultBorder = kAccentColour;
    colours.defaultBorderAlpha = 180;
    setStyleSheet(GuikitPrivate::pushButtonStyleSheet(colours));
    GuikitPrivate::useKitFocusColour(this);
    setFont(CommonGui::font(CommonGui::Regular13));
    setFixedSize(114, 28);
}

void LauncherPushButton::keyPressEvent(QKeyEvent* event)
{
    // The base class gets the key only when pressOnReturn returns false.
    if (!GuikitPrivate::pressOnReturn(this, event))
        QPushButton::keyPressEvent(event);
}
