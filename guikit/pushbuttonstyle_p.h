#pragma once

#include <QColor>
#include <QString>

class QWidget;

namespace GuikitPrivate {

// The five style rules shared by the kit's text buttons: normal, pressed, toggled, disabled
// and default, in that order.
struct PushButtonColours {
    QColor top, bottom, border, text; // normal gradient, border and text
    QColor pressed;
    QString toggledRule;              // complete toggled rule, as it differs between the two
    QColor defaultBorder;
    int defaultBorderAlpha;
};

QString pushButtonStyleSheet(const PushButtonColours& colours);

// The platform style draws a focused button with the palette's highlight (a blue by default):
// the kit's accent instead.
void useKitFocusColour(QWidget* button);

} // namespace GuikitPrivate
