#pragma once

#include <QCheckBox>

// A check box of the settings rows, with the kit's indicator pictures.
class SettingsCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    explicit SettingsCheckBox(QWidget* parent = nullptr);
    explicit SettingsCheckBox(const QString& text, QWidget* parent = nullptr);
};
