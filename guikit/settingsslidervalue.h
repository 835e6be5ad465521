#pragma once

#include "settingssliderlabel.h"

// Shows a slider's position as text through the label's format, following every move.
class SettingsSliderValue : public SettingsSliderLabel
{
    Q_OBJECT

public:
    explicit SettingsSliderValue(QWidget* parent = nullptr);
    SettingsSliderValue(QSlider* slider, const QString& format, QWidget* parent = nullptr);

    // Follows another slider, with a new format text.
    void setDisplaySlider(QSlider* slider, const QString& format);

public slots:
    void updateValue();

protected:
    void formatChanged() override { updateValue(); }
};
