#pragma once

#include <QLabel>
#include <QPointer>

#include <QSlider>

// A label of a slider row. It carries the number format (format text, decimals, divider) that
// SettingsSliderValue uses to show a slider position.
class SettingsSliderLabel : public QLabel
{
    Q_OBJECT

public:
    explicit SettingsSliderLabel(QWidget* parent = nullptr);

    QString format() const { return format_; }
    void setFormat(const QString& format);
    QSlider* slider() const { return slider_; }
    int decimals() const { return decimals_; }
    void setDecimals(int decimals);
    float divider() const { return divider_; }
    void setDivider(float divider);

protected:
    // Called when the format changes; SettingsSliderValue redraws its number.
    virtual void formatChanged() {}

    QPointer<QSlider> slider_;

private:
    QString format_ = QStringLiteral("%1");
    int decimals_ = 0;
    float divider_ = 1.0f;
};
