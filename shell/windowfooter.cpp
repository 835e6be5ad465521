/*
 * Lays out the band with its left corner, centred dots and optional view switch, and passes the
 * clicks of its parts on as its own signals. What is visible depends on two things: whether the
 * device list has a current device, and which view the switch reports. Both are read again in
 * updateDisplay() after each device is added, removed or selected.
 */
#include "windowfooter.h"

#include "colourpalette.h"
#include "devicelist.h"
#include "dotswidget.h"
#include "flatimagebutton.h"
#include "footerleftregion.h"
#include "tighthboxlayout.h"
#include "viewselectionbar.h"

// Whether there is a view switch is settled here for good; without a list view viewBar stays null,
// and the other methods test for that.
WindowFooter::WindowFooter(DeviceList& list, QWidget* parent, bool hasListView)
    : QFrame(parent)
    , deviceList(list)
    , leftRegion(new FooterLeftRegion(this))
    , dotsWidget(new DotsWidget(list, this))
{
    QPalette background = palette();
    background.setColor(QPalette::Window, ColourPalette::kThunderstormGray);
    setPalette(background);
    setAutoFillBackground(true);

    auto* layout = new TightHBoxLayout(this);
    layout->addWidget(leftRegion);
    layout->addStretch();
    layout->addWidget(dotsWidget, 0, Qt::AlignTop);
    layout->addStretch();
    if (hasListView) {
        viewBar = new ViewSelectionBar(this);
        layout->addWidget(viewBar, 0, Qt::AlignTop);
        layout->addSpacing(40);
        connect(viewBar, &ViewSelectionBar::galleryViewSelected, this, &WindowFooter::galleryViewSelected);
        connect(viewBar, &ViewSelectionBar::listViewSelected, this, &WindowFooter::listViewSelected);
    } else {
        // Balances the left corner, so the dots stay centred.
        layout->addSpacerItem(new QSpacerItem(100, 20, QSizePolicy::Fixed, QSizePolicy::Fixed));
    }

    connect(leftRegion, &FooterLeftRegion::addByIpClicked, this, &WindowFooter::addByIpClicked);
    connect(leftRegion, &FooterLeftRegion::easterEggClicked, this, &WindowFooter::easterEggClicked);
    connect(&deviceList, &DeviceList::deviceListAdded, this, &WindowFooter::onDeviceListChanged);
    connect(&deviceList, &DeviceList::deviceListRemoved, this, &WindowFooter::onDeviceListChanged);
    connect(&deviceList, &DeviceList::deviceListSelected, this, &WindowFooter::onDeviceListChanged);
    updateDisplay();
}

QList<QWidget*> WindowFooter::focusChain() const
{
    QList<QWidget*> chain;
    // The add button may be absent, and a null entry must not get into the chain. The dots are
    // read at the time of the call, so a chain taken earlier does not include dots made since.
    if (leftRegion->addButton())
        chain << leftRegion->addButton();
    for (QWidget* dot : dotsWidget->getDots())
        chain << dot;
    if (viewBar)
        chain << viewBar->gallery() << viewBar->list();
    return chain;
}

void WindowFooter::showDots()
{
    dotsWidget->show();
}

void WindowFooter::hideDots()
{
    dotsWidget->hide();
}

void WindowFooter::updateDisplay()
{
    // Without a switch the gallery is the only view and counts as active. With one, its value must
    // be GalleryView; NoView does not count.
    const bool galleryActive = !viewBar || viewBar->getActiveView() == ViewSelectionBar::GalleryView;
    if (!deviceList.getCurrentDevice()) {
        if (galleryActive)
            dotsWidget->hide();
        if (viewBar)
            viewBar->hide();
        // With no device left the footer asks for the gallery itself. The signal goes out on every
        // such call, not just on the change, so receivers must accept repeats.
        emit galleryViewSelected();
        return;
    }
    if (viewBar)
        viewBar->show();
    if (galleryActive)
        dotsWidget->show();
}

// Which device changed does not matter, so the parameter is unnamed: the display depends on the
// list's current device alone.
void WindowFooter::onDeviceListChanged(VisibleDevice*)
{
    updateDisplay();
}
