#pragma once

#include <QColor>
#include <QString>

// The named colours every window of the shell and the plug-ins draws with. The accent colour is
// the one value that changes: the product settings (and, inside a plug-in, the shell's
// setAccentColour call) overwrite it once at start-up.
namespace ColourPalette {

extern const QColor kMilkGray;
extern const QColor kBonesGray;
extern const QColor kWolfGray;
extern const QColor kSmokeGray;
extern const QColor kFoggyGray;
extern const QColor kRaincloudGray;
extern const QColor kWinterSkyGray;
extern const QColor kOwlGray;
extern const QColor kStormGray;
extern const QColor kAsphaltGray;
extern const QColor kThunderstormGray;
extern const QColor kHurricaneGray;
extern const QColor kNightskyGray;
extern QColor kAccentColour;

// Alpha (out of 255) of disabled text and controls.
constexpr int kDisabledAlpha = 100;

// "#rrggbb" in lower-case hexadecimal, for style sheets and rich text.
QString toHtmlQString(const QColor& colour);
// "rgba(r, g, b, alpha)" in decimal.
QString toHtmlQString(const QColor& colour, int alpha);

} // namespace ColourPalette
