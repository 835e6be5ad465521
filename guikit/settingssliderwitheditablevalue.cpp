/*
 * Keeps a slider, a number field and a stored value in step. A slider move arrives in
 * onSliderValueChanged, a finished edit in fieldEditFinished and a change by the program in
 * setRealValue. These three record the previous value, update the other parts with signals
 * blocked, and then emit both valueChanged signals. realValue reads the field's text, so the text
 * must hold a repaired number before a change is passed on. The slider works in fixed point, so a
 * change of decimals needs a new range and position.
 */
#include "settingssliderwitheditablevalue.h"

#include "commongui.h"
#include "flatimagebutton.h"
#include "kitimage_p.h"
#include "settingsslider.h"
#include "settingssliderlabel.h"
#include "sliderposition_p.h"
#include "tighthboxlayout.h"

#include <QDoubleValidator>
#include <QKeyEvent>
#include <QSignalBlocker>

using CommonGui::fromFixedPoint;
using CommonGui::toFixedPoint;

// --- the number field ---------------------------------------------------------------------

SettingsSliderWithEditableValue::SettingsSliderLineEdit::SettingsSliderLineEdit(SettingsSliderWithEditableValue* owner)
    : SettingsLineEdit(owner)
    , owner(owner)
{
    setFixedSize(55, 28);
    setStatusIconEnabled(false);
    setAlignment(Qt::AlignCenter);
}

void SettingsSliderWithEditableValue::SettingsSliderLineEdit::finishEdit()
{
    // Only a real edit counts: Return moves the focus on, and that focus change must not apply
    // the same text a second time.
    if (!edited)
        return;
    // Cleared before listeners run, since one that moves the focus would come back here through
    // focusOutEvent.
    edited = false;
    const QString typed = text().trimmed();
    bool ok = false;
    double value = GuikitPrivate::fieldNumber(typed, &ok);
    if (typed.isEmpty() || typed == QLatin1String(".") || typed == QLatin1String("-") || !ok) {
        value = fromFixedPoint(owner->slider_->value(), owner->decimalPlaces_);
    } else {
        if (value > owner->maximum_)
            value = owner->maximum_;
        if (value < owner->minimum_)
            value = owner->minimum_;
    }
    // Must precede fieldEditFinished, which reads the value back from this text. With a maximum of
    // 100 and two decimals, a typed 150 becomes 100.00.
    setText(owner->formatValue(value));
    owner->fieldEditFinished();
}

void SettingsSliderWithEditableValue::SettingsSliderLineEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        finishEdit();
    } else if (!event->text().isEmpty() || key == Qt::Key_Backspace || key == Qt::Key_Delete) {
        edited = true;
    }
    SettingsLineEdit::keyPressEvent(event);
}

void SettingsSliderWithEditableValue::SettingsSliderLineEdit::focusOutEvent(QFocusEvent* event)
{
    finishEdit();
    SettingsLineEdit::focusOutEvent(event);
}

// --- the row ------------------------------------------------------------------------------

SettingsSliderWithEditableValue::SettingsSliderWithEditableValue(QWidget* parent)
    : QFrame(parent)
    , slider_(new SettingsSlider(this))
    , field(new SettingsSliderLineEdit(this))
    , labelFrame_(new QFrame(this))
    , label_(new SettingsSliderLabel(labelFrame_))
    , defaultFrame_(new QFrame(this))
    , defaultButton_(new FlatImageButton(defaultFrame_))
{
    auto* row = new TightHBoxLayout(this);
    row->addWidget(slider_);
    row->addSpacing(12);
    row->addWidget(field);

    auto* labelRow = new TightHBoxLayout(labelFrame_);
    labelRow->addSpacing(6);
    labelRow->addWidget(label_);
    row->addWidget(labelFrame_);
    labelFrame_->hide();

    const QPixmap refresh = GuikitPrivate::loadPixmap(QStringLiteral(":/Refresh"));
    defaultButton_->setImage(CommonGui::createTransparentIcon(refresh, CommonGui::Opacity40));
    defaultButton_->setHoverImage(refresh);
    auto* defaultRow = new TightHBoxLayout(defaultFrame_);
    defaultRow->addSpacing(30);
    defaultRow->addWidget(defaultButton_);
    row->addWidget(defaultFrame_);
    row->addStretch(); // keeps the parts together at the left when the row is wider
    defaultButton_->setEnabled(false);
    defaultFrame_->hide();

    setFixedHeight(35);

    updateValidator();
    // The range comes before the position, because a slider clamps a position to its current
    // range.
    updateSliderRange();
    showInField(shownValue);
    moveSliderQuietly(shownValue);

    connect(slider_, SIGNAL(valueChanged(int)), this, SLOT(onSliderValueChanged(int)));
    connect(slider_, SIGNAL(actionTriggered(int)), this, SIGNAL(actionTriggered(int)));
    connect(defaultButton_, SIGNAL(clicked()), this, SLOT(onDefaultClicked()));
}

// Writes a plain decimal point whatever the system locale, so fieldNumber can read the text back;
// 2.5 with two decimals gives 2.50.
QString SettingsSliderWithEditableValue::formatValue(double value) const
{
    return QStringLiteral("%1").arg(value, 0, 'f', decimalPlaces_);
}

void SettingsSliderWithEditableValue::setLabel(const QString& text)
{
    label_->setText(text);
    label_->setFixedWidth(label_->fontMetrics().horizontalAdvance(text));
    // isVisibleTo ignores whether the row itself is on screen, so a label set before the row is
    // shown still appears with it.
    labelFrame_->setVisible(!text.isEmpty() && field->isVisibleTo(this));
}

void SettingsSliderWithEditableValue::updateValidator()
{
    auto* fresh = new QDoubleValidator(minimum_, maximum_, decimalPlaces_, field);
    fresh->setNotation(QDoubleValidator::StandardNotation);
    fresh->setLocale(QLocale::c());
    // The new validator goes in before the old one is deleted, so the field is never left with a
    // dead one.
    field->setValidator(fresh);
    delete validator;
    validator = fresh;
}

void SettingsSliderWithEditableValue::updateSliderRange()
{
    // A new range can move the slider. Blocked, that move does not reach onSliderValueChanged, and
    // shownValue survives for setDecimalPlaces to place again.
    const QSignalBlocker blocker(slider_);
    slider_->setRange(toFixedPoint(minimum_, decimalPlaces_), toFixedPoint(maximum_, decimalPlaces_));
}

void SettingsSliderWithEditableValue::setMinimum(double minimum)
{
    minimum_ = minimum;
    updateValidator();
    // Signals stay on here: if the position lies below the new minimum, the slider moves and
    // onSliderValueChanged updates the field and tells listeners.
    slider_->setMinimum(toFixedPoint(minimum_, decimalPlaces_));
}

void SettingsSliderWithEditableValue::setMaximum(double maximum)
{
    maximum_ = maximum;
    updateValidator();
    slider_->setMaximum(toFixedPoint(maximum_, decimalPlaces_));
}

void SettingsSliderWithEditableValue::setDecimalPlaces(int decimals)
{
    decimalPlaces_ = decimals < 0 ? 0 : decimals;
    updateValidator();
    // The fixed-point scale changed: the same value sits at a new slider position.
    updateSliderRange();
    moveSliderQuietly(shownValue);
    showInField(shownValue);
}

void SettingsSliderWithEditableValue::setDefaultEnabled(bool enabled)
{
    defaultEnabled = enabled;
    defaultButton_->setEnabled(enabled);
    defaultFrame_->setVisible(enabled);
}

void SettingsSliderWithEditableValue::setDefaultValue(double value)
{
    defaultValue_ = value;
}

void SettingsSliderWithEditableValue::recordPrevious(double newValue)
{
    // The first value has no predecessor and counts as its own. Setting 10 and then 25 leaves 10
    // as the previous value both times.
    previousValue = previousValid ? shownValue : newValue;
    previousValid = true;
    shownValue = newValue;
}

void SettingsSliderWithEditableValue::showInField(double value)
{
    const QSignalBlocker blocker(field);
    field->setText(formatValue(value));
}

void SettingsSliderWithEditableValue::moveSliderQuietly(double value)
{
    // Without the block, onSliderValueChanged would record the value again, losing the previous
    // one, and emit the signals a second time.
    const QSignalBlocker blocker(slider_);
    slider_->setValue(toFixedPoint(value, decimalPlaces_));
}

// Listeners are told even when the value is unchanged, and they find previousRealValue already
// updated.
void SettingsSliderWithEditableValue::setRealValue(double value)
{
    if (value > maximum_)
        value = maximum_;
    if (value < minimum_)
        value = minimum_;
    recordPrevious(value);
    showInField(value);
    moveSliderQuietly(value);
    emit valueChanged(value);
    emit valueChanged();
}

double SettingsSliderWithEditableValue::realValue() const
{
    // The shown text is rounded to the field's decimals: 1.234 set with two decimals reads back as
    // 1.23. Text that is not a number gives 0.
    return GuikitPrivate::fieldNumber(field->text());
}

bool SettingsSliderWithEditableValue::incrementValue(double delta, double& overflow)
{
    // With a maximum of 100, a value of 95 and a delta of 10, the target is 105: the value becomes
    // 100 and overflow 5. Within the limits overflow is left untouched.
    const double target = realValue() + delta;
    if (target > maximum_) {
        setRealValue(maximum_);
        overflow = target - maximum_;
        return false;
    }
    if (target < minimum_) {
        setRealValue(minimum_);
        overflow = target - minimum_;
        return false;
    }
    setRealValue(target);
    return true;
}

void SettingsSliderWithEditableValue::onSliderValueChanged(int position)
{
    const double value = fromFixedPoint(position, decimalPlaces_);
    recordPrevious(value);
    showInField(value);
    emit valueChanged(value);
    emit valueChanged();
}

void SettingsSliderWithEditableValue::fieldEditFinished()
{
    const double value = realValue();
    recordPrevious(value);
    moveSliderQuietly(value);
    emit valueChanged(value);
    emit valueChanged();
}

void SettingsSliderWithEditableValue::onDefaultClicked()
{
    // Signals are not blocked, so the field and listeners follow through onSliderValueChanged. A
    // slider already at that position emits nothing.
    slider_->setValue(toFixedPoint(defaultValue_, decimalPlaces_));
}

void SettingsSliderWithEditableValue::setSliderEnabled(bool enabled)
{
    slider_->setEnabled(enabled);
    field->setEnabled(enabled);
    // Disabling also clears defaultEnabled, so enabling the row again does not bring the default
    // button back; that takes a call to setDefaultEnabled.
    if (!(enabled && defaultEnabled))
        setDefaultEnabled(false);
}

bool SettingsSliderWithEditableValue::sliderEnabled() const
{
    // Asks about the parts relative to the row, so a disabled row or parent does not count.
    return slider_->isEnabledTo(this) && field->isEnabledTo(this);
}

void SettingsSliderWithEditableValue::setStatusIconEnabled(bool enabled)
{
    field->setStatusIconEnabled(enabled);
}

void SettingsSliderWithEditableValue::setValueDisplayVisible(bool visible)
{
    field->setVisible(visible);
    labelFrame_->setVisible(visible && !label_->text().isEmpty());
}

int SettingsSliderWithEditableValue::getLabelWidth() const
{
    return label_->fontMetrics().horizontalAdvance(label_->text());
}

void SettingsSliderWithEditableValue::notifyValueChanged()
{
    emit valueChanged();
}
