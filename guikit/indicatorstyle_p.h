#pragma once

#include <QString>

namespace GuikitPrivate {

// Style sheet of a check box or radio button ("QCheckBox" or "QRadioButton"): Regular12 text in
// the dark grey, 8 px spacing, an 18 x 18 indicator drawn from the pictures named
// <imageBase>, <imageBase>_Active, ..._Active_Disabled, ..._Disabled and ..._Hover.
QString indicatorStyleSheet(const QString& widgetClass, const QString& imageBase, const QString& indicatorMargins);

} // namespace GuikitPrivate
