/*
 * Enables or disables both widgets together, skipping a null one.
 */
#include "settingssliderandvalue.h"

#include <QWidget>

void SettingsSliderAndValue::setEnabled(bool enabled)
{
    if (slider)
        slider->setEnabled(enabled);
    if (value)
        value->setEnabled(enabled);
}
