#include "settingssliderlabel.h"

#include "colourpalette.h"
#include "commongui.h"

SettingsSliderLabel::SettingsSliderLabel(QWidget* parent)
    : QLabel(parent)
{
    using namespace ColourPalette;
    QPalette palette = this->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, kWinterSkyGray);
    QColor disabled = kWinterSkyGray;
    disabled.setAlpha(kDisabledAlpha);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    setPalette(palette);
    setFont(CommonGui::font(CommonGui::Regular12));
}

void SettingsSliderLabel::setFormat(const QString& format)
{
    format_ = format;
    formatChanged();
}

void SettingsSliderLabel::setDecimals(int decimals)
{
    decimals_ = decimals < 0 ? 0 : decimals;
    formatChanged();
}

void SettingsSliderLabel::setDivider(float divider)
{
    divider_ = divider == 0.0f ? 1.0f : divider;
    formatChanged();
}
