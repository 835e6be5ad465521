/*
 * Gives a push button of fixed size its grey look through a style sheet and lets Return and Enter
 * press it. The constructor runs setup(), which writes the palette's colours into the sheet as
 * text, so a later change of the accent colour needs another setup() to show there.
 */
#include "cardpushbutton.h"

#include "buttonkeys_p.h"
#include "colourpalette.h"
#include "commongui.h"
#include "pushbuttonstyle_p.h"

CardPushButton::CardPushButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setup();
}

void CardPushButton::setup()
{
    using namespace ColourPalette;
    GuikitPrivate::PushButtonColours colours;
    colours.top = kMilkGray;
    colours.bottom = kBonesGray;
    colours.border = kWolfGray;
    colours.text = kWinterSkyGray;
    colours.pressed = kBonesGray;
    colours.toggledRule = QStringLiteral(
        "QPushButton:toggled {\tbackground-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 white, stop:1 %1);}")
        .arg(toHtmlQString(kMilkGray));
    colours.defaultBorder = kAccentColour;
    colours.defaultBorderAlpha = 180;
    setStyleSheet(GuikitPrivate::pushButtonStyleSheet(colours));
    GuikitPrivate::useKitFocusColour(this);
    setFont(CommonGui::font(CommonGui::Regular12));
    setFixedSize(114, 25);
}

void CardPushButton::keyPressEvent(QKeyEvent* event)
{
    // A key the helper has taken must not reach QPushButton too; others, such as Space, do.
    if (!GuikitPrivate::pressOnReturn(this, event))
        QPushButton::keyPressEvent(event);
}
