#pragma once

#include <QLocale>
#include <QString>
#include <cmath>

namespace GuikitPrivate {

// A slider position shown as a number: position / divider with that many decimals (a whole
// number when decimals is 0).
inline QString sliderPositionText(int position, double divider, int decimals)
{
    return QStringLiteral("%1").arg(position / divider, 0, 'f', decimals < 0 ? 0 : decimals);
}

// The slider position for a typed value: value x divider, dropping any finer part. A hair is
// added first so that 2.3 x 100 (229.99999... in binary) still gives 230.
inline int sliderPositionFor(double value, double divider)
{
    const double scaled = value * divider;
    return int(std::trunc(scaled + (scaled >= 0 ? 1e-7 : -1e-7)));
}

// Numbers in the kit's fields always use the C locale's "." as decimal point.
inline double fieldNumber(const QString& text, bool* ok = nullptr)
{
    return QLocale::c().toDouble(text.trimmed(), ok);
}

} // namespace GuikitPrivate
