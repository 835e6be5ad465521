#include "settingslabel.h"

#include "colourpalette.h"
#include "commongui.h"

#include <QPainter>
#include <QStyle>

SettingsLabel::SettingsLabel(QWidget* parent)
    : SettingsLabel(QString(), parent)
{
}

SettingsLabel::SettingsLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    using namespace ColourPalette;
    QPalette palette = this->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, kWinterSkyGray);
    QColor disabled = kWinterSkyGray;
    disabled.setAlpha(kDisabledAlpha);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    setPalette(palette);
    setFont(CommonGui::font(CommonGui::Regular12));
}

void SettingsLabel::setElided(bool value)
{
    elided = value;
    update();
}

void SettingsLabel::paintEvent(QPaintEvent* event)
{
    const QString full = text();
    if (!elided || fontMetrics().horizontalAdvance(full) <= contentsRect().width()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QString shown = fontMetrics().elidedText(full, Qt::ElideRight, width(), Qt::TextShowMnemonic);
    style()->drawItemText(&painter, rect(), int(alignment()) | Qt::TextShowMnemonic, palette(), isEnabled(),
                          shown, foregroundRole());
}
