/*
 * Shows a settings text in the kit's colours and takes over the painting only when eliding is on
 * and the text is too wide. The label's own text is not altered by this, so text() still returns
 * all of it.
 */
#include "settingslabel.h"

#include "colourpalette.h"
#include "commongui.h"
#include "textcolours_p.h"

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
    QColor disabled = kWinterSkyGray;
    disabled.setAlpha(kDisabledAlpha);
    GuikitPrivate::setTextColours(this, kWinterSkyGray, disabled);
    setFont(CommonGui::font(CommonGui::Regular12));
}

void SettingsLabel::setElided(bool value)
{
    elided = value;
    // The flag matters only in paintEvent, so a repaint is enough to apply it.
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
    // The mnemonic flag is given to both measuring and drawing, so that an ampersand marking a
    // shortcut is treated alike in each.
    const QString shown = fontMetrics().elidedText(full, Qt::ElideRight, width(), Qt::TextShowMnemonic);
    style()->drawItemText(&painter, rect(), int(alignment()) | Qt::TextShowMnemonic, palette(), isEnabled(),
                          shown, foregroundRole());
}
