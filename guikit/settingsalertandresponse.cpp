#include "settingsalertandresponse.h"

#include "colourpalette.h"
#include "commongui.h"

#include <QLabel>

void SettingsAlertAndResponse::setAlarmed(bool alarmed, const QString& text)
{
    if (label) {
        const QColor colour = alarmed ? ColourPalette::kAccentColour : ColourPalette::kWinterSkyGray;
        QPalette palette = label->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::WindowText, colour);
        label->setPalette(palette);
        label->setFont(CommonGui::font(alarmed ? CommonGui::Semibold13 : CommonGui::Regular13));
        label->setText(text);
    }
    if (response)
        response->setVisible(alarmed);
}
