/*
 * Writes both text colours into the widget's palette and into a QLabel style sheet, which replaces
 * the sheet the widget had before.
 */
#include "textcolours_p.h"

#include "colourpalette.h"

#include <QWidget>

namespace GuikitPrivate {

void setTextColours(QWidget* widget, const QColor& colour, const QColor& disabled)
{
    QPalette palette = widget->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, colour);
    // Must follow the loop, which gave the disabled group the normal colour too.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    widget->setPalette(palette);

    using ColourPalette::toHtmlQString;
    widget->setStyleSheet(QStringLiteral("QLabel { color: %1; } QLabel:disabled { color: %2; }")
                              .arg(toHtmlQString(colour, colour.alpha()), toHtmlQString(disabled, disabled.alpha())));
}

} // namespace GuikitPrivate
