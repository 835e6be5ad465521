/*
 * Supplies what a family does when it overrides nothing: it has no name or list view, declines
 * network devices, ignores show and update requests and lets the window close. After construction,
 * only the accent colour and the selection change state here.
 */
#include "family.h"

#include "colourpalette.h"
#include "visibledevice.h"

#include <QMainWindow>

// The window is also the QObject parent, so destroying it deletes the family.
Family::Family(QMainWindow* mainWindow) : QObject(mainWindow), mainWindow(mainWindow) {}

void Family::destroy() {}

QString Family::getName() const
{
    return QString();
}

bool Family::isNetworkDiscoverable() const
{
    return false;
}

QWidget* Family::getListView(DeviceList&, QWidget*) const
{
    return nullptr;
}

void Family::setAccentColour(QColor colour)
{
    ColourPalette::kAccentColour = colour;
}

void Family::init(unsigned long long) {}

bool Family::okToClose() const
{
    return true;
}

bool Family::handlesBonjourArrival(const BonjourInfo&)
{
    return false;
}

bool Family::handlesBonjourRemoval(const BonjourInfo&)
{
    return false;
}

bool Family::handlesBonjourUpdate(const BonjourInfo&)
{
    return false;
}

void Family::showDevice(VisibleDevice*) {}

void Family::showControlApp(VisibleDevice*) {}

void Family::updateDevice(VisibleDevice*) {}

QString Family::getBuildInfo() const
{
    return QString();
}

void Family::stopWrites()
{
}

void Family::onDeviceSelected(VisibleDevice* device)
{
    // Another family's device clears the selection just as null does; the null test must come
    // before getFamily.
    selectedDevice = (device && device->getFamily() == this) ? device : nullptr;
}
