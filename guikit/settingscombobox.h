#pragma once

#include <QComboBox>

// The drop-down list of the settings rows: a fixed width, 27 pixels high, never focused by the
// keyboard; the wheel scrolls the page under it rather than changing the choice.
class SettingsComboBox : public QComboBox
{
    Q_OBJECT

public:
    // Standard widths; the value is the width in pixels (any other width may be passed too).
    enum ComboWidth { NarrowWidth = 90, MediumWidth = 150, WideWidth = 220 };

    explicit SettingsComboBox(QWidget* parent = nullptr, int width = MediumWidth);

    // Enables or disables one item of the list.
    void setIndexEnabled(int index, bool enabled);

protected:
    void wheelEvent(QWheelEvent* event) override;
};
