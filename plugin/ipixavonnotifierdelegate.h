#pragma once

#include <cstdint>
#include <memory>

namespace OVD::Pixavon {

class IPixavon;

// What the notifier bridge tells its owner: a device object came or went. Called on the GUI
// thread; the same pointer value is passed for a device's arrival and its removal.
class IPixavonNotifierDelegate {
public:
    virtual ~IPixavonNotifierDelegate() = default;
    virtual void pixavonAdded(const std::shared_ptr<IPixavon>& device) = 0;
    virtual void pixavonRemoved(const std::shared_ptr<IPixavon>& device) = 0;
    // A Pixavon that is attached but that the system does not let this user open came (present)
    // or went; key is the same for both. No device object exists for it.
    virtual void pixavonNotAccessible(uintptr_t key, uint16_t productId, bool present)
    {
        (void)key;
        (void)productId;
        (void)present;
    }
};

} // namespace OVD::Pixavon
