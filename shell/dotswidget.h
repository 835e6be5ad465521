#pragma once

#include "visibledevice.h"

#include <QFrame>
#include <QList>
#include <QPixmap>

class DeviceList;
class FlatImageButton;
class QHBoxLayout;

// One dot per device under the launcher, the current one lit; a click selects that device. A
// single device shows no dot.
class DotsWidget : public QFrame
{
    Q_OBJECT

public:
    DotsWidget(DeviceList& list, QFrame* parent);

    const QList<FlatImageButton*>& getDots() const { return dots; }
    FlatImageButton* getCurrentDot() const { return currentDot; }

    void addDot();
    void removeDot();
    void checkSingleDot();
    void updateDisplay();
    void updateDots();

private slots:
    void onDotClicked();
    void onDeviceListChanged(VisibleDevice* event);

private:
    QList<FlatImageButton*> dots;
    QPixmap dotOff;
    QPixmap dotOn;
    FlatImageButton* currentDot = nullptr;
    DeviceList& deviceList;
    QHBoxLayout* layout;
};
