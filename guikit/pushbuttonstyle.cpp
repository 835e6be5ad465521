/*
 * Turns a set of colours into the style sheet of a text button, and separately swaps the highlight
 * colour in a button's palette for the accent.
 */
#include "pushbuttonstyle_p.h"

#include "colourpalette.h"

#include <QPalette>
#include <QWidget>

namespace GuikitPrivate {

// Each rule is filled separately before joining, because the place markers start again at %1 in
// each. The pressed rule sets only a background, so border and text still come from the normal
// rule.
QString pushButtonStyleSheet(const PushButtonColours& c)
{
    using ColourPalette::kDisabledAlpha;
    using ColourPalette::toHtmlQString;
    const QString normal = QStringLiteral(
        "QPushButton {\tbackground-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2);"
        "\tborder: 1px solid %3; border-radius: 4px;\tcolor: %4;}");
    const QString pressed = QStringLiteral("QPushButton:pressed {\tbackground-color: %1;}");
    const QString disabled = QStringLiteral(
        "QPushButton:disabled {\tbackground-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2);"
        "\tborder: 1px solid %3; border-radius: 4px;\tcolor: %4;}");
    const QString byDefault = QStringLiteral("QPushButton:default {\tborder: 1px solid %1;}");

    // The state rules are equally specific, so a later one wins where two apply: a disabled
    // default button keeps the default border.
    return normal.arg(toHtmlQString(c.top), toHtmlQString(c.bottom), toHtmlQString(c.border),
                      toHtmlQString(c.text))
        + pressed.arg(toHtmlQString(c.pressed))
        + c.toggledRule
        + disabled.arg(toHtmlQString(c.top, kDisabledAlpha), toHtmlQString(c.bottom, kDisabledAlpha),
                       toHtmlQString(c.border, kDisabledAlpha), toHtmlQString(c.text, kDisabledAlpha))
        + byDefault.arg(toHtmlQString(c.defaultBorder, c.defaultBorderAlpha));
}

void useKitFocusColour(QWidget* button)
{
    // Starting from the button's current palette leaves its other colours as they were.
    QPalette palette = button->palette();
    palette.setColor(QPalette::Highlight, ColourPalette::kAccentColour);
    button->setPalette(palette);
}

} // namespace GuikitPrivate
