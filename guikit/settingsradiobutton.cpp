/*
 * Builds a radio button with the kit's font and an indicator style sheet for QRadioButton based on
 * :/Radio. The constructor without text delegates, so both give the same look.
 */
#include "settingsradiobutton.h"

#include "commongui.h"
#include "indicatorstyle_p.h"

SettingsRadioButton::SettingsRadioButton(QWidget* parent)
    : SettingsRadioButton(QString(), parent)
{
}

SettingsRadioButton::SettingsRadioButton(const QString& text, QWidget* parent)
    : QRadioButton(text, parent)
{
    setFont(CommonGui::font(CommonGui::Regular12));
    setStyleSheet(GuikitPrivate::indicatorStyleSheet(QStringLiteral("QRadioButton"), QStringLiteral(":/Radio"),
                                                     QStringLiteral("")));
}
