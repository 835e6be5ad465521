#pragma once

#include <QColor>

class QWidget;

namespace GuikitPrivate {

// Gives a label-like widget its text colour, and a disabled text colour, in every colour group.
// The colours go into the palette and into the widget's own style sheet: Qt puts back an older
// palette when a widget inside a style-sheeted tree changes parents, and the style sheet is what
// survives that.
void setTextColours(QWidget* widget, const QColor& colour, const QColor& disabled);

} // namespace GuikitPrivate
