/*
 * Paints a fixed-size, frameless dialog by hand, without child widgets. The setters store the icon
 * and the texts and schedule a repaint; paintEvent() then places them by the static rectangles. A
 * click, a closing key and the loss of focus all end in accept(), and showEvent() takes the focus
 * so that its loss can be noticed later.
 */
#include "aboutbox.h"

#include "colourpalette.h"
#include "commongui.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

AboutBox::AboutBox(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint)
{
    setFixedSize(285, 288);
    QPalette colours = palette();
    // Set for all three groups, so the background keeps its colour when the window turns inactive.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        colours.setColor(group, QPalette::Window, ColourPalette::kMilkGray);
    setPalette(colours);
    setAutoFillBackground(true);
    // The box has no child that could take the focus: it takes it itself, so that losing it
    // (another window or application comes forward) closes the box.
    setFocusPolicy(Qt::StrongFocus);
}

void AboutBox::setIcon(const QPixmap& value)
{
    icon = value;
    update();
}

void AboutBox::setTitle(const QString& value)
{
    title = value;
    update();
}

void AboutBox::setYear(const QString& value)
{
    year = value;
    update();
}

void AboutBox::setVersion(const QString& value)
{
    version = value;
    update();
}

QRect AboutBox::titleRect(int width)
{
    // Both corners are inclusive: at width 285 this covers columns 0 to 284 and rows 125 to 154,
    // 30 pixels high.
    return QRect(QPoint(0, 125), QPoint(width - 1, 154));
}

QRect AboutBox::versionRect(int width)
{
    return QRect(QPoint(0, 165), QPoint(width - 1, 184));
}

QRect AboutBox::copyrightRect(int width)
{
    return QRect(QPoint(0, 218), QPoint(width - 1, 257));
}

QString AboutBox::versionText() const
{
    return QStringLiteral("Version %1").arg(version);
}

QString AboutBox::copyrightText() const
{
    return tr("Copyright \u00a9 %1 Orvandella Design.\nAll rights reserved.").arg(year);
}

void AboutBox::paintEvent(QPaintEvent*)
{
    const int w = width();
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (!icon.isNull()) {
        // The pixmap counts device pixels, the painter logical ones: 128 pixels at ratio 2 are 64
        // wide here and start at x = 110 in a 285-wide box.
        const int iconWidth = qRound(icon.width() / icon.devicePixelRatio());
        painter.drawPixmap((w - iconWidth) / 2, kIconTop, icon);
    }
    painter.setPen(Qt::black);
    if (!title.isEmpty()) {
        painter.setFont(CommonGui::font(CommonGui::Light21));
        painter.drawText(titleRect(w), Qt::AlignCenter, title);
    }
    painter.setFont(CommonGui::font(CommonGui::Regular13));
    painter.drawText(versionRect(w), Qt::AlignCenter, versionText());

    painter.setPen(ColourPalette::kWolfGray);
    // Leaves 30 pixels free on either side: from 30 to 254 at width 285.
    painter.drawLine(30, kRuleY, w - 31, kRuleY);

    painter.setPen(ColourPalette::kSmokeGray);
    painter.setFont(CommonGui::font(CommonGui::Regular11));
    painter.drawText(copyrightRect(w), Qt::AlignCenter, copyrightText());
}

void AboutBox::mousePressEvent(QMouseEvent*)
{
    accept();
}

// Return, Enter and Space close the box as a click does (Escape, as for any dialog, too).
void AboutBox::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void AboutBox::focusOutEvent(QFocusEvent* event)
{
    QDialog::focusOutEvent(event);
    accept();
}

void AboutBox::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Without the focus no focus-out event would follow, and switching to another window would
    // leave the box open.
    setFocus(Qt::ActiveWindowFocusReason);
}
