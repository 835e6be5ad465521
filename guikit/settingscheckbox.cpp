/*
 * Sets the font and the shared indicator style on a check box; the constructor without text
 * delegates to the other, so both give the same look.
 */
#include "settingscheckbox.h"

#include "commongui.h"
#include "indicatorstyle_p.h"

SettingsCheckBox::SettingsCheckBox(QWidget* parent)
    : SettingsCheckBox(QString(), parent)
{
}

SettingsCheckBox::SettingsCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent)
{
    setFont(CommonGui::font(CommonGui::Regular12));
    // The margins shift the indicator 2 pixels down and 1 to the right.
    setStyleSheet(GuikitPrivate::indicatorStyleSheet(QStringLiteral("QCheckBox"), QStringLiteral(":/Checkbox"),
                                                     QStringLiteral("margin-top: 2px; margin-left: 1px;")));
}
