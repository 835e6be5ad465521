/*
 * Holds the shared greys and the accent colour, and writes colours as text for style sheets, with
 * or without an alpha value.
 */
#include "colourpalette.h"

namespace ColourPalette {

const QColor kMilkGray(241, 241, 241);
const QColor kBonesGray(208, 208, 208);
const QColor kWolfGray(181, 181, 181);
const QColor kSmokeGray(146, 146, 146);
const QColor kFoggyGray(119, 119, 119);
const QColor kRaincloudGray(94, 94, 94);
const QColor kWinterSkyGray(71, 71, 71);
const QColor kOwlGray(58, 58, 58);
const QColor kStormGray(45, 45, 45);
const QColor kAsphaltGray(40, 40, 40);
const QColor kThunderstormGray(31, 31, 31);
const QColor kHurricaneGray(26, 26, 26);
const QColor kNightskyGray(23, 23, 23);
// Not const, unlike the greys, so it can be replaced at run time.
QColor kAccentColour(100, 100, 100);

QString toHtmlQString(const QColor& colour)
{
    // Padding keeps two digits per channel: 241 gives f1, and 10 gives 0a.
    return QStringLiteral("#%1%2%3")
        .arg(colour.red(), 2, 16, QLatin1Char('0'))
        .arg(colour.green(), 2, 16, QLatin1Char('0'))
        .arg(colour.blue(), 2, 16, QLatin1Char('0'));
}

QString toHtmlQString(const QColor& colour, int alpha)
{
    // Alpha comes from the argument alone; the colour's own is not read.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(alpha);
}

} // namespace ColourPalette
