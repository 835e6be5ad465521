#pragma once

#include <QLineEdit>
#include <QPointer>

class QDoubleValidator;
class SettingsSlider;

// The number field beside a SettingsSlider: shows the slider position divided by the divider
// and, when the user finishes typing, moves the slider to the typed value (kept within the
// limits; an empty text puts the slider's value back).
class SettingsSliderLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    SettingsSliderLineEdit(SettingsSlider* slider, QWidget* parent = nullptr);

    SettingsSlider* slider() const { return slider_; }

    // Limits in the field's units (slider positions over the divider).
    void setLimits(double minimum, double maximum);
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    void setDecimals(int decimals);
    int decimals() const { return decimals_; }
    void setDivider(float divider);
    float divider() const { return divider_; }

    // Applies the typed text, as Return or leaving the field does.
    void finishEdit();

public slots:
    void showSliderValue();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPointer<SettingsSlider> slider_;
    QDoubleValidator* validator;
    double minimum_ = 0.0;
    double maximum_ = 0.0;
    int decimals_ = 0;
    float divider_ = 1.0f;
};
