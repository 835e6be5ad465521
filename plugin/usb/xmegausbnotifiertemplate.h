#pragma once
// Typed layer over the product-neutral notifier: delivers arrivals and removals of the
// product's protocol class T to a typed delegate.

#include "pixavonusbids.h"
#include "xmegausbnotifierbase.h"

namespace OVD::USB {

template <typename T>
class XmegaUSBNotifierTemplate : public XmegaUSBNotifierBase {
public:
    class Delegate : public XmegaUSBNotifierBase::Delegate {
    public:
        ~Delegate() override = default;
        virtual void onDeviceAdded(T* device) = 0;
        virtual void onDeviceRemoved(T* device) = 0;
    };

    ~XmegaUSBNotifierTemplate() override = default;

    // The ids a device without application firmware enumerates with; only before start.
    void detectUnprogrammedDevice() override { addSpec({kPixavonVendorId, kPixavonBootloaderProductId, &T::createInstance}); }

    void onDeviceAdded(XmegaUSBDevice* device) override
    {
        auto* typedDelegate = dynamic_cast<Delegate*>(delegate());
        T* typed = dynamic_cast<T*>(device);
        if (typedDelegate && typed)
            typedDelegate->onDeviceAdded(typed);
    }

    void onDeviceRemoved(XmegaUSBDevice* device) override
    {
        auto* typedDelegate = dynamic_cast<Delegate*>(delegate());
        T* typed = dynamic_cast<T*>(device);
        if (typedDelegate && typed)
            typedDelegate->onDeviceRemoved(typed);
    }
};

} // namespace OVD::USB
