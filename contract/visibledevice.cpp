/*
 * Holds the owning family and the answers a device gives unless it overrides them: not USB, setup
 * offered, no control app, no firmware problem.
 */
#include "visibledevice.h"

VisibleDevice::VisibleDevice(Family* family) : family(family) {}

VisibleDevice::~VisibleDevice() = default;

bool VisibleDevice::isUsbDevice() const
{
    return false;
}

QWidget* VisibleDevice::summaryWidget() const
{
    return nullptr;
}

bool VisibleDevice::shouldShowSetup() const
{
    return true;
}

bool VisibleDevice::hasControlApp() const
{
    return false;
}

QPixmap VisibleDevice::controlAppIcon() const
{
    return QPixmap();
}

QPixmap VisibleDevice::controlAppIconHover() const
{
    return QPixmap();
}

Family* VisibleDevice::getFamily() const
{
    return family;
}

// True by default, so a device that has nothing to find out is not shown as still waiting.
bool VisibleDevice::firmwareStateKnown() const
{
    return true;
}

QString VisibleDevice::firmwareProblemString() const
{
    return QString();
}

QString VisibleDevice::deviceSerialNumber() const
{
    return QString();
}
