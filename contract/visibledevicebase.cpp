/*
 * Answers the address, connection icon and firmware queries that VisibleDevice leaves pure with
 * empty or false values, so a device without such data need not implement them. Names, model
 * pictures and the updater get no default here.
 */
#include "visibledevicebase.h"

VisibleDeviceBase::VisibleDeviceBase(Family* family) : VisibleDevice(family) {}

QString VisibleDeviceBase::ipAddress() const
{
    return QString();
}

QPixmap VisibleDeviceBase::launcherConnectionIcon() const
{
    return QPixmap();
}

QPixmap VisibleDeviceBase::cardConnectionIcon() const
{
    return QPixmap();
}

bool VisibleDeviceBase::firmwareUpdateOnly() const
{
    return false;
}

QString VisibleDeviceBase::currentFirmwareString() const
{
    return QString();
}

bool VisibleDeviceBase::firmwareUpdateAvailable() const
{
    return false;
}

QString VisibleDeviceBase::availableFirmwareString() const
{
    return QString();
}
