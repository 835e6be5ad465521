/*
 * Sets up the label's look and stores the number format; the setters call formatChanged so that a
 * subclass can redraw.
 */
#include "settingssliderlabel.h"

#include "colourpalette.h"
#include "commongui.h"
#include "textcolours_p.h"

SettingsSliderLabel::SettingsSliderLabel(QWidget* parent)
    : QLabel(parent)
{
    using namespace ColourPalette;
    QColor disabled = kWinterSkyGray;
    disabled.setAlpha(kDisabledAlpha);
    GuikitPrivate::setTextColours(this, kWinterSkyGray, disabled);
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
    // The divider is later divided by, so zero becomes 1 and the plain position is shown.
    divider_ = divider == 0.0f ? 1.0f : divider;
    formatChanged();
}
