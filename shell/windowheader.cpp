/*
 * Measures the title once in the constructor and only paints afterwards. The font, title rectangle
 * and logo are fixed there, and paintEvent places just the gradient and the logo by the current
 * size.
 */
#include "windowheader.h"

#include "appdefaults.h"
#include "colourpalette.h"
#include "commongui.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>

namespace {
constexpr int kHeight = 76;
constexpr int kTitleX = 29;
constexpr int kTitleBaseline = 48;
constexpr int kLogoRightMargin = 24;
} // namespace

WindowHeader::WindowHeader(QWidget* parent)
    : QWidget(parent)
    , title(AppDefaults::headerTitle())
    , logo(CommonGui::loadHiDpiPixmap(QStringLiteral(":/Logo")).forDevicePixelRatio(devicePixelRatioF()))
{
    setFixedHeight(kHeight);
    setFont(CommonGui::font(CommonGui::Light30));
    const QFontMetrics metrics(font());
    const int height = metrics.height();
    // The bottom edge lies at the baseline plus the descent: with a height of 40 and a descent of
    // 8, the box runs from 16 to 56. The metrics need the font set above.
    titleRect = QRect(kTitleX, kTitleBaseline - height + metrics.descent(),
                      metrics.horizontalAdvance(title) + 4, height);
}

void WindowHeader::paintEvent(QPaintEvent*)
{
    using namespace ColourPalette;
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, kAsphaltGray);
    gradient.setColorAt(0.5, kHurricaneGray);
    gradient.setColorAt(1.0, kNightskyGray);
    painter.fillRect(rect(), gradient);

    painter.setPen(kMilkGray);
    painter.setFont(font());
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);

    if (!logo.isNull()) {
        // Logical size: a 2x picture covers half its pixels.
        const QSize logoSize = logo.size() / logo.devicePixelRatio();
        // A logo 100 wide in a band 1000 wide starts at 876.
        painter.drawPixmap(width() - kLogoRightMargin - logoSize.width(),
                           (height() - logoSize.height()) / 2, logo);
    }
}
