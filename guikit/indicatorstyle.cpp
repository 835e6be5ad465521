/*
 * Fills one style sheet template that serves both check boxes and radio buttons, with the widget
 * class as its selector.
 */
#include "indicatorstyle_p.h"

#include "colourpalette.h"

namespace GuikitPrivate {

// The picture base is completed by a suffix for each state: ":/Checkbox" gives ":/Checkbox_Hover"
// for an unchecked box under the pointer. The margins go into the indicator rule verbatim, so they
// must be complete declarations, each with its semicolon.
QString indicatorStyleSheet(const QString& w, const QString& image, const QString& margins)
{
    using namespace ColourPalette;
    // Disabled rules come last so that they win over hover.
    return QStringLiteral(
               "%1 { spacing: 8px; color: %2; }"
               "%1:disabled { color: %3; }"
               "%1::indicator { width: 18px; height: 18px; %5 }"
               "%1::indicator:unchecked { image: url(%4); }"
               "%1::indicator:unchecked:hover { image: url(%4_Hover); }"
               "%1::indicator:checked { image: url(%4_Active); }"
               "%1::indicator:checked:disabled { image: url(%4_Active_Disabled); }"
               "%1::indicator:unchecked:disabled { image: url(%4_Disabled); }")
        .arg(w, toHtmlQString(kWinterSkyGray), toHtmlQString(kWinterSkyGray, kDisabledAlpha), image, margins);
}

} // namespace GuikitPrivate
