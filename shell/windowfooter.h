#pragma once

#include "visibledevice.h"

#include <QFrame>

class DeviceList;
class DotsWidget;
class FooterLeftRegion;
class ViewSelectionBar;

// The band under the launcher: the left corner's controls, the page dots in the middle and,
// when a family offers a list view, the view switch on the right.
class WindowFooter : public QFrame
{
    Q_OBJECT

public:
    WindowFooter(DeviceList& list, QWidget* parent, bool hasListView);

    void showDots();
    void hideDots();
    void updateDisplay();

    FooterLeftRegion* getLeftRegion() const { return leftRegion; }
    DotsWidget* getDotsWidget() const { return dotsWidget; }
    ViewSelectionBar* getViewBar() const { return viewBar; }
    // The footer's controls left to right: the add-by-address button, the dots, the view switch.
    QList<QWidget*> focusChain() const;

signals:
    void addByIpClicked();
    void easterEggClicked();
    void galleryViewSelected();
    void listViewSelected();

private slots:
    void onDeviceListChanged(VisibleDevice* device);

private:
    DeviceList& deviceList;
    FooterLeftRegion* leftRegion;
    DotsWidget* dotsWidget;
    ViewSelectionBar* viewBar = nullptr;
};
