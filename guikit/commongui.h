#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <Qt>
#include <string>

class QLabel;
class QWidget;

// Text styles, labels, faded icons and small conversions shared by every window, so the shell
// and the plug-ins look the same.
namespace CommonGui {

enum FontStyle {
    Light30 = 0,
    Regular15 = 1,
    Semibold15 = 2,
    Regular13 = 3,
    Semibold13 = 4,
    Regular11 = 5,
    Semibold11 = 6,
    Regular12 = 7,
    Semibold12 = 8,
    // 9 and 10 have no style of their own and fall back to bold Times, like unknown values.
    Light21 = 11
};

enum IconOpacity {
    Opacity30 = 0,
    Opacity100 = 1,
    Opacity75 = 2,
    Opacity40 = 3
};

// A picture with its optional double-resolution form. Qt 5's QPixmap carries no such companion,
// so the kit keeps both together and picks the one that suits the screen.
struct HiDpiPixmap {
    QPixmap pixmap;   // 1x
    QPixmap pixmap2x; // 2x, device pixel ratio 2; may be null

    HiDpiPixmap() = default;
    HiDpiPixmap(const QPixmap& one, const QPixmap& two = QPixmap()) : pixmap(one), pixmap2x(two) {}
    bool isNull() const { return pixmap.isNull(); }
    // Logical size (that of the 1x form).
    QSize size() const { return pixmap.size(); }
    // The 2x form when the ratio asks for it and it exists, else the 1x form.
    QPixmap forDevicePixelRatio(qreal ratio) const;
};

QFont font(FontStyle style);
QFont font(int style);
QLabel* label(FontStyle style, QColor colour, QWidget* parent);
QString elide(QWidget* widget, const QString& text, Qt::TextElideMode mode);

// The opacity of an IconOpacity value; unknown values are fully transparent.
qreal opacityOf(int opacity);
// A copy of source painted with the given opacity (its device pixel ratio is kept).
QPixmap createTransparentIcon(const QPixmap& source, IconOpacity opacity);
// Both forms faded with the same opacity.
HiDpiPixmap createTransparentIcon(const HiDpiPixmap& source, IconOpacity opacity);
// Loads a resource picture and its "@2x" companion (":/Logo" and ":/Logo@2x").
HiDpiPixmap loadHiDpiPixmap(const QString& path);

int toFixedPoint(double value, int decimals);
double fromFixedPoint(int value, int decimals);

std::string toCString(const QString& text);
QString toQString(const std::string& text);

// The string followed by UTF-8 text; a null pointer adds nothing.
QString operator+(const QString& text, const char* utf8);

} // namespace CommonGui
