/*
 * Fills the caller's serial buffer from the device's UUID; a null device or failed UUID read
 * returns false with serial untouched.
 */
#include "sonix.h"

#include "xmegausbdevice.h"

namespace OVD::Pixavon::FirmwareUpdate {

bool Sonix::getSerialFromUUID(OVD::USB::XmegaUSBDevice* device, uint16_t serial[kSerialCharacters])
{
    OVD::USB::XmegaUSBDevice::UUID uuid;
    if (!device || !device->getDeviceUUID(uuid))
        return false;
    serialFromUUIDBytes(uuid.bytes.data(), serial);
    return true;
}

} // namespace OVD::Pixavon::FirmwareUpdate
