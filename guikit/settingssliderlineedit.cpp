/*
 * Keeps a number field and a slider in step in both directions. A slider move calls
 * showSliderValue, which writes position over divider into the field. Return or loss of focus
 * calls finishEdit, which parses and clamps the text and then sets the slider. The slider is held
 * in a QPointer, so once it is deleted both paths do nothing.
 */
#include "settingssliderlineedit.h"

#include "colourpalette.h"
#include "commongui.h"
#include "settingsslider.h"
#include "sliderposition_p.h"

#include <QDoubleValidator>
#include <QKeyEvent>

using namespace GuikitPrivate;

SettingsSliderLineEdit::SettingsSliderLineEdit(SettingsSlider* slider, QWidget* parent)
    : QLineEdit(parent)
    , slider_(slider)
    , validator(new QDoubleValidator(this))
{
    using namespace ColourPalette;
    setFixedSize(45, 25);
    setFont(CommonGui::font(CommonGui::Semibold13));
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid white; border-radius: 4px; color: %1; background-color: %2; }"
                                 "QLineEdit:disabled { color: %3; background-color: %4; }")
                      .arg(toHtmlQString(kWinterSkyGray), toHtmlQString(kMilkGray, 150),
                           toHtmlQString(kRaincloudGray, kDisabledAlpha), toHtmlQString(kMilkGray, kDisabledAlpha)));
    validator->setNotation(QDoubleValidator::StandardNotation);
    // Must match fieldNumber, which reads the C locale; another locale could accept a decimal
    // comma here that fails to parse there.
    validator->setLocale(QLocale::c());
    setValidator(validator);
    if (slider) {
        minimum_ = slider->minimum();
        maximum_ = slider->maximum();
        connect(slider, SIGNAL(valueChanged(int)), this, SLOT(showSliderValue()));
        // Makes the slider call setLimits at once, with its range over the divider, which is still
        // 1 here.
        slider->setLineEdit(this);
    }
    showSliderValue();
}

void SettingsSliderLineEdit::setLimits(double minimum, double maximum)
{
    minimum_ = minimum;
    maximum_ = maximum;
}

void SettingsSliderLineEdit::setDecimals(int decimals)
{
    decimals_ = decimals < 0 ? 0 : decimals;
    validator->setDecimals(decimals_);
    showSliderValue();
}

// Leaves the limits alone; SettingsSlider::setDivider recomputes them right after this call.
void SettingsSliderLineEdit::setDivider(float divider)
{
    // A zero divider would make every position infinite.
    divider_ = divider == 0.0f ? 1.0f : divider;
    showSliderValue();
}

void SettingsSliderLineEdit::showSliderValue()
{
    if (slider_)
        setText(sliderPositionText(slider_->value(), divider_, decimals_));
}

void SettingsSliderLineEdit::finishEdit()
{
    const QString typed = text().trimmed();
    bool ok = false;
    double value = fieldNumber(typed, &ok);
    if (typed.isEmpty() || typed == QLatin1String(".") || !ok || !slider_) {
        showSliderValue();
        return;
    }
    // With limits 0 to 2.5, divider 100 and two decimals, typing 9 gives 2.5, position 250 and the
    // text 2.50.
    if (value > maximum_)
        value = maximum_;
    if (value < minimum_)
        value = minimum_;
    slider_->setValue(sliderPositionFor(value, divider_));
    showSliderValue(); // also when the position did not change
}

void SettingsSliderLineEdit::keyPressEvent(QKeyEvent* event)
{
    // Applied before the base class handles the key, so listeners to returnPressed find the
    // corrected text.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        finishEdit();
    QLineEdit::keyPressEvent(event);
}

void SettingsSliderLineEdit::focusOutEvent(QFocusEvent* event)
{
    finishEdit();
    QLineEdit::focusOutEvent(event);
}
