#pragma once

#include <QSlider>

class QLabel;
class SettingsSliderLineEdit;

// The horizontal slider of the settings rows, 260 x 30. Without focus it leaves wheel turns
// and keys to the page. It may have a companion number field and a units label, which it keeps
// in step with its range and number format.
class SettingsSlider : public QSlider
{
    Q_OBJECT

public:
    explicit SettingsSlider(QWidget* parent = nullptr);

    // Range in slider positions; the companion field gets the same limits in its own units.
    void setMinMax(int minimum, int maximum);
    void setDecPlaces(int decimals);
    void setDivider(float divider);
    void setUnits(const QString& units);
    void enableSliderAndLineEdit(bool enabled);

    // The companion field registers itself here when it is made for this slider.
    void setLineEdit(SettingsSliderLineEdit* lineEdit);
    SettingsSliderLineEdit* lineEdit() const { return companion; }
    void setUnitsLabel(QLabel* label);
    QLabel* unitsLabel() const { return units; }

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateCompanionLimits();

    SettingsSliderLineEdit* companion = nullptr;
    QLabel* units = nullptr;
    QString unitsText;
};
