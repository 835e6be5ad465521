/*
 * Drives a horizontal slider that hands its range and number format to a registered number field
 * and its units text to a label. The field arrives through setLineEdit; from then on setMinMax and
 * setDivider have updateCompanionLimits turn slider positions into the field's units. Wheel turns
 * and keys reach QSlider only while the slider has the focus, otherwise they go on to the parent
 * widget.
 */
#include "settingsslider.h"

#include "colourpalette.h"
#include "settingssliderlineedit.h"

#include <QKeyEvent>
#include <QLabel>
#include <QWheelEvent>

using namespace ColourPalette;

SettingsSlider::SettingsSlider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    setFixedSize(260, 30);
    // Neither Tab nor a wheel turn gives the slider the focus, so wheelEvent leaves a page
    // scrolling until the slider is clicked.
    setFocusPolicy(Qt::ClickFocus);
    // The groove is 22 px high; the coloured track is drawn as a thin band inside it, smoke
    // grey left of the handle and light grey right of it.
    setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 22px; background: transparent; }"
        "QSlider::sub-page:horizontal { background: %1; border-radius: 2px; margin: 9px 0px; }"
        "QSlider::add-page:horizontal { background: %2; border-radius: 2px; margin: 9px 0px; }"
        "QSlider::sub-page:horizontal:disabled, QSlider::add-page:horizontal:disabled { background: %3; }"
        "QSlider::handle:horizontal { image: url(:/Radio); width: 18px; height: 18px; margin: 2px 0px; }"
        "QSlider::handle:horizontal:hover { image: url(:/Radio_Hover); }"
        "QSlider::handle:horizontal:disabled { image: url(:/Radio_Disabled); }")
        .arg(toHtmlQString(kSmokeGray), toHtmlQString(kBonesGray), toHtmlQString(kMilkGray)));
}

void SettingsSlider::setMinMax(int minimum, int maximum)
{
    setRange(minimum, maximum);
    updateCompanionLimits();
}

void SettingsSlider::setDecPlaces(int decimals)
{
    if (companion)
        companion->setDecimals(decimals);
}

void SettingsSlider::setDivider(float divider)
{
    // The divider is not kept without a companion, so the field must be registered first. The
    // limits come second because they are computed from the field's divider.
    if (companion) {
        companion->setDivider(divider);
        updateCompanionLimits();
    }
}

void SettingsSlider::setUnits(const QString& text)
{
    unitsText = text;
    if (units)
        units->setText(text);
}

void SettingsSlider::enableSliderAndLineEdit(bool enabled)
{
    setEnabled(enabled);
    if (companion)
        companion->setEnabled(enabled);
    if (units)
        units->setEnabled(enabled);
}

void SettingsSlider::setLineEdit(SettingsSliderLineEdit* lineEdit)
{
    companion = lineEdit;
    updateCompanionLimits();
}

void SettingsSlider::setUnitsLabel(QLabel* label)
{
    units = label;
    // A null text means setUnits was never called, and the label then keeps its own text.
    if (units && !unitsText.isNull())
        units->setText(unitsText);
}

void SettingsSlider::updateCompanionLimits()
{
    if (!companion)
        return;
    const double divider = companion->divider();
    // Positions 0 to 250 with divider 100 give limits 0 to 2.5. The field turns a zero divider
    // into 1.
    companion->setLimits(minimum() / divider, maximum() / divider);
}

void SettingsSlider::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QSlider::wheelEvent(event);
}

void SettingsSlider::keyPressEvent(QKeyEvent* event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QSlider::keyPressEvent(event);
}
