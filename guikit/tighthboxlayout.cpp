/*
 * Clears spacing and margins in both constructors, replacing the style's defaults.
 */
#include "tighthboxlayout.h"

TightHBoxLayout::TightHBoxLayout()
{
    setSpacing(0);
    setContentsMargins(0, 0, 0, 0);
}

TightHBoxLayout::TightHBoxLayout(QWidget* parent)
    : QHBoxLayout(parent)
{
    setSpacing(0);
    setContentsMargins(0, 0, 0, 0);
}
