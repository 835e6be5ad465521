#pragma once
// The Pixavon's protocol class: the CPU-ready flag, 32-bit register access and the mailbox
// through which the host asks the running CPU for values.

#include "xmegausbdevice.h"

#include <atomic>
#include <mutex>

namespace OVD::USB {

class PixavonXmegaUSBDevice : public XmegaUSBDevice {
public:
    enum MBoxAccess : uint32_t {
        MBoxRead = 1,
        MBoxWrite = 2,
        MBoxPost = 3,
    };

    enum MBoxAddress : uint32_t {
        MBoxProtocolVersion = 0,
        MBoxVersion = 5,
        MBoxFactoryReset = 19,
    };

    enum Direction {
        MostSignificantFirst = 0,
        WholeWord = 1,
    };

    static constexpr uint32_t kMailboxCommandRegister = 0x30;
    static constexpr uint32_t kMailboxDataRegister = 0x34;
    static constexpr uint32_t kCpuReadyRegister = 0x40;
    static constexpr uint8_t kCpuReadyValue = 0xA5;
    static constexpr uint32_t kMailboxBusyBit = 0x80000000u;
    static constexpr uint32_t kMailboxPollMs = 100;
    static constexpr uint32_t kVersionTimeoutMs = 2000;
    static constexpr uint32_t kFactoryResetTimeoutMs = 5000;

    // The factory of the product table: a set-up object or null (`setup` says why).
    static XmegaUSBDevice* createInstance(IUSBDevice* device, XmegaUSBDevice::Setup& setup);
    // With every open attempt.
    static XmegaUSBDevice* createInstance(IUSBDevice* device);

    explicit PixavonXmegaUSBDevice(IUSBDevice* device);

    bool isCPUReady();
    const char* modelName();
    uint32_t protocolVersion();

    bool readRegister32(uint32_t address, uint32_t* value, Direction direction);
    bool writeRegister32(uint32_t address, uint32_t value, Direction direction);

    bool accessMailbox(MBoxAddress address, MBoxAccess access, uint32_t value, uint32_t* answer, uint32_t timeoutMs);
    bool readMailbox(MBoxAddress address, uint32_t* answer, uint32_t timeoutMs);
    bool writeMailbox(MBoxAddress address, uint32_t value, uint32_t timeoutMs);
    bool postMailbox(MBoxAddress address, uint32_t value, uint32_t* answer, uint32_t timeoutMs);
    bool factoryReset();

protected:
    ~PixavonXmegaUSBDevice() override;

private:
    std::mutex mailboxLock;
    // Written once with the same value by whichever thread reads it first.
    std::atomic<uint32_t> cachedProtocolVersion{0xFFFFFFFF};
    std::atomic<const char*> cachedModelName{nullptr};
};

} // namespace OVD::USB
