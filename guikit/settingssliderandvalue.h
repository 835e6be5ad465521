#pragma once

class QWidget;

// A slider and the widget that shows its value; either may be missing.
struct SettingsSliderAndValue {
    QWidget* slider = nullptr;
    QWidget* value = nullptr;

    void setEnabled(bool enabled);
};
