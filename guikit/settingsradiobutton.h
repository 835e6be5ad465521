#pragma once

#include <QRadioButton>

// A radio button of the settings rows, with the kit's indicator pictures.
class SettingsRadioButton : public QRadioButton
{
    Q_OBJECT

public:
    explicit SettingsRadioButton(QWidget* parent = nullptr);
    explicit SettingsRadioButton(const QString& text, QWidget* parent = nullptr);
};
