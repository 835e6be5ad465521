/*
 * Turns style and opacity numbers into fonts, labels and faded pictures, and converts strings and
 * scaled integers. A style number selects a table row, which font() scales to the primary screen
 * and label() then applies. The picture functions carry a 1x and a 2x form side by side. Nothing
 * is cached, so a font made earlier does not follow a later change of screen dpi.
 */
#include "commongui.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace CommonGui {

namespace {

struct FontRow {
    const char* family;
    int pointSize;
    int weight;
};

FontRow fontRow(int style)
{
    switch (style) {
    case Light30: return {"OVD Open Sans Light", 30, QFont::Light};
    case Regular15: return {"OVD Open Sans", 15, QFont::Normal};
    case Semibold15: return {"OVD Open Sans Semibold", 15, QFont::DemiBold};
    case Regular13: return {"OVD Open Sans", 13, QFont::Normal};
    case Semibold13: return {"OVD Open Sans Semibold", 13, QFont::DemiBold};
    case Regular11: return {"OVD Open Sans", 11, QFont::Normal};
    case Semibold11: return {"OVD Open Sans Semibold", 11, QFont::DemiBold};
    case Regular12: return {"OVD Open Sans", 12, QFont::Normal};
    case Semibold12: return {"OVD Open Sans Semibold", 12, QFont::DemiBold};
    case Light21: return {"OVD Open Sans Light", 21, QFont::Light};
    default: return {"Times", 24, QFont::Bold}; // stands out on screen: a style nobody assigned
    }
}

int logicalDpi()
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const int dpi = qRound(screen->logicalDotsPerInch());
        if (dpi > 0)
            return dpi;
    }
    // Without a usable screen value, 72 makes the scaling in font() leave the table sizes
    // unchanged.
    return 72;
}

QPixmap faded(const QPixmap& source, qreal opacity)
{
    if (source.isNull())
        return QPixmap();
    QPixmap result(source.size());
    // Set before painting so that both pictures share one logical size: a 200-pixel source at
    // ratio 2 is drawn 100 units wide and fills all 200 pixels of the copy.
    result.setDevicePixelRatio(source.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setOpacity(opacity);
    painter.drawPixmap(0, 0, source);
    return result;
}

} // namespace

QPixmap HiDpiPixmap::forDevicePixelRatio(qreal ratio) const
{
    // Any ratio above 1, such as 1.25, takes the 2x form, which is scaled down rather than the 1x
    // form up.
    if (ratio > 1.0 && !pixmap2x.isNull())
        return pixmap2x;
    return pixmap;
}

QFont font(FontStyle style)
{
    // The cast selects the int overload; without it this function would call itself.
    return font(static_cast<int>(style));
}

QFont font(int style)
{
    const FontRow row = fontRow(style);
    QFont result(QString::fromLatin1(row.family));
    result.setWeight(row.weight);
    result.setItalic(false);
    // Sizes are given in points of a 72-dpi screen; scale them to the screen's logical dpi.
    result.setPointSizeF(double(row.pointSize * 72) / double(logicalDpi()));
    return result;
}

QLabel* label(FontStyle style, QColor colour, QWidget* parent)
{
    auto* result = new QLabel(parent, Qt::WindowFlags());
    QPalette palette = result->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::WindowText, QBrush(colour));
    // Replaces the Disabled entry the loop has just set, so a disabled label keeps its hue but is
    // drawn fainter.
    QColor disabled = colour;
    disabled.setAlpha(100);
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, QBrush(disabled));
    result->setPalette(palette);
    result->setFont(font(style));
    return result;
}

QString elide(QWidget* widget, const QString& text, Qt::TextElideMode mode)
{
    // Fits the widget's width at the time of the call, so the text has to be elided again after a
    // resize.
    return widget->fontMetrics().elidedText(text, mode, widget->width());
}

qreal opacityOf(int opacity)
{
    switch (opacity) {
    case Opacity30: return 0.3;
    case Opacity100: return 1.0;
    case Opacity75: return 0.75;
    case Opacity40: return 0.4;
    default: return 0.0;
    }
}

QPixmap createTransparentIcon(const QPixmap& source, IconOpacity opacity)
{
    return faded(source, opacityOf(opacity));
}

HiDpiPixmap createTransparentIcon(const HiDpiPixmap& source, IconOpacity opacity)
{
    const qreal value = opacityOf(opacity);
    QPixmap two = faded(source.pixmap2x, value);
    // A missing 2x form stays null, so forDevicePixelRatio() still falls back to the 1x form.
    if (!two.isNull())
        two.setDevicePixelRatio(2.0);
    return HiDpiPixmap(faded(source.pixmap, value), two);
}

HiDpiPixmap loadHiDpiPixmap(const QString& path)
{
    QPixmap one(path);
    one.setDevicePixelRatio(1.0);
    // The suffix goes at the very end, so a path with an extension would be looked up as
    // "logo.png@2x".
    QPixmap two(path + QStringLiteral("@2x"));
    if (!two.isNull())
        two.setDevicePixelRatio(2.0);
    return HiDpiPixmap(one, two);
}

int toFixedPoint(double value, int decimals)
{
    // Rounds because the product can fall just short: 0.29 * 100 is slightly under 29 and would
    // truncate to 28. The scaled value must fit an int.
    return qRound(value * std::pow(10.0, decimals));
}

double fromFixedPoint(int value, int decimals)
{
    return value / std::pow(10.0, decimals);
}

std::string toCString(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData()); // stops at the first zero byte
}

QString toQString(const std::string& text)
{
    return QString::fromUtf8(text.c_str()); // stops at the first zero byte
}

QString operator+(const QString& text, const char* utf8)
{
    QString result(text);
    if (utf8)
        result.append(QString::fromUtf8(utf8));
    return result;
}

} // namespace CommonGui
