#pragma once

#include <QObject>

// Updates one device's firmware; owned by the device that hands it out. The order of the
// virtual functions is part of the contract: append, never reorder.
class DeviceFirmwareUpdater : public QObject
{
    Q_OBJECT

public:
    explicit DeviceFirmwareUpdater(QObject* parent = nullptr);

    virtual bool isFirmwareUpdated() = 0;
    virtual void updateFirmware() = 0;

signals:
    void isFirmwareCurrent(bool isCurrent);
    // 0: the update succeeded; 1: it failed.
    void firmwareUpdated(int status);
    // 0 to 100, or -1 when unknown.
    void firmwareUpdateProgress(int percent);
};
