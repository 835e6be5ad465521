/*
 * Turns a slider's position into formatted label text. A slider move and a format change both end
 * in updateValue, which leaves the text alone when there is no slider.
 */
#include "settingsslidervalue.h"

#include "sliderposition_p.h"

#include <QSlider>

SettingsSliderValue::SettingsSliderValue(QWidget* parent)
    : SettingsSliderLabel(parent)
{
}

SettingsSliderValue::SettingsSliderValue(QSlider* slider, const QString& format, QWidget* parent)
    : SettingsSliderLabel(parent)
{
    setDisplaySlider(slider, format);
}

void SettingsSliderValue::setDisplaySlider(QSlider* slider, const QString& format)
{
    // Otherwise moves of the old slider would still trigger redraws.
    if (slider_)
        disconnect(slider_, nullptr, this, nullptr);
    slider_ = slider;
    if (slider_)
        connect(slider_, SIGNAL(valueChanged(int)), this, SLOT(updateValue()));
    setFormat(format); // redraws
}

void SettingsSliderValue::updateValue()
{
    if (!slider_)
        return;
    setText(format().arg(GuikitPrivate::sliderPositionText(slider_->value(), divider(), decimals())));
}
