#pragma once

#include "settingslineedit.h"

#include <QFrame>

class FlatImageButton;
class QDoubleValidator;
class SettingsSlider;
class SettingsSliderLabel;

// A settings row for a real number: a slider, an editable number field, an optional label and
// an optional button that returns to the default value. Values are kept within minimum and
// maximum; the slider holds them in fixed point with decimalPlaces decimals.
class SettingsSliderWithEditableValue : public QFrame
{
    Q_OBJECT

public:
    // The row's number field: before an edit is applied it repairs the text (empty, "." or "-"
    // become the slider's value, a value beyond a limit becomes that limit).
    class SettingsSliderLineEdit : public SettingsLineEdit
    {
    public:
        explicit SettingsSliderLineEdit(SettingsSliderWithEditableValue* owner);

        void finishEdit();

    protected:
        void keyPressEvent(QKeyEvent* event) override;
        void focusOutEvent(QFocusEvent* event) override;

    private:
        SettingsSliderWithEditableValue* owner;
        bool edited = false;

        friend class SettingsSliderWithEditableValue;
    };

    explicit SettingsSliderWithEditableValue(QWidget* parent = nullptr);

    void setLabel(const QString& text);
    void setMinimum(double minimum);
    void setMaximum(double maximum);
    void setDecimalPlaces(int decimals);
    void setDefaultEnabled(bool enabled);
    void setDefaultValue(double value);

    // Clamps the value to the limits, shows it and emits valueChanged.
    void setRealValue(double value);
    double realValue() const;
    double previousRealValue() const { return previousValue; }
    // Adds delta. Beyond a limit the value stops at the limit, overflow receives the part
    // beyond it (negative below the minimum) and the result is false.
    bool incrementValue(double delta, double& overflow);

    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    int decimalPlaces() const { return decimalPlaces_; }
    bool isDefaultEnabled() const { return defaultEnabled; }
    double defaultValue() const { return defaultValue_; }

    void setSliderEnabled(bool enabled);
    bool sliderEnabled() const;
    void setStatusIconEnabled(bool enabled);
    void setValueDisplayVisible(bool visible);
    int getLabelWidth() const;
    void notifyValueChanged();

    // The parts, for layouts and checks.
    SettingsSlider* slider() const { return slider_; }
    SettingsSliderLineEdit* lineEdit() const { return field; }
    SettingsSliderLabel* label() const { return label_; }
    FlatImageButton* defaultButton() const { return defaultButton_; }
    QFrame* labelFrame() const { return labelFrame_; }
    QFrame* defaultFrame() const { return defaultFrame_; }

signals:
    void valueChanged(double value);
    void valueChanged();
    void actionTriggered(int action);

private slots:
    void onSliderValueChanged(int position);
    void onDefaultClicked();

private:
    void fieldEditFinished();
    void recordPrevious(double newValue);
    void showInField(double value);
    void moveSliderQuietly(double value);
    void updateValidator();
    void updateSliderRange();
    QString formatValue(double value) const;

    SettingsSlider* slider_;
    SettingsSliderLineEdit* field;
    QFrame* labelFrame_;
    SettingsSliderLabel* label_;
    QFrame* defaultFrame_;
    FlatImageButton* defaultButton_;
    QDoubleValidator* validator = nullptr;

    double minimum_ = 0.0;
    double maximum_ = 100.0;
    int decimalPlaces_ = 2;
    double shownValue = 0.0;     // the value on display, before any change in progress
    double previousValue = 0.0;
    bool previousValid = false;
    bool defaultEnabled = false;
    double defaultValue_ = 0.0;
};
