#pragma once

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
};

} // namespace OVD::Pixavon
