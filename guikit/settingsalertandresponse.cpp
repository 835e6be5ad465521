/*
 * Switches a label between its normal and alarmed look and shows or hides the response widget with
 * it. Either pointer may be null, and that half is then skipped.
 */
#include "settingsalertandresponse.h"

#include "colourpalette.h"
#include "commongui.h"
#include "textcolours_p.h"

#include <QLabel>

void SettingsAlertAndResponse::setAlarmed(bool alarmed, const QString& text)
{
    if (label) {
        const QColor colour = alarmed ? ColourPalette::kAccentColour : ColourPalette::kWinterSkyGray;
        // The disabled colour is the chosen one at lower alpha, so an alarm stays recognisable on
        // a disabled label.
        QColor disabled = colour;
        disabled.setAlpha(ColourPalette::kDisabledAlpha);
        GuikitPrivate::setTextColours(label, colour, disabled);
        label->setFont(CommonGui::font(alarmed ? CommonGui::Semibold13 : CommonGui::Regular13));
        label->setText(text);
    }
    if (response)
        response->setVisible(alarmed);
}
