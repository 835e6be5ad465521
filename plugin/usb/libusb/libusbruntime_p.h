#pragma once
// One libusb context for the process with its event thread. The event thread only handles
// libusb events; hotplug events and transfer completions are handed on to delivery threads.
// Held by shared pointer by every notification, device and interface of the binding.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

struct libusb_context;

namespace OVD::USB {

class LibusbRuntime {
public:
    // The shared runtime; null when libusb cannot start, as on a system without a USB subsystem
    // (said once per process on standard error).
    static std::shared_ptr<LibusbRuntime> acquire();
    ~LibusbRuntime();
    LibusbRuntime(const LibusbRuntime&) = delete;
    LibusbRuntime& operator=(const LibusbRuntime&) = delete;

    libusb_context* context() const { return ctx; }
    bool onEventThread() const { return std::this_thread::get_id() == eventThread.get_id(); }

private:
    LibusbRuntime() = default;
    void run();

    libusb_context* ctx = nullptr;
    std::atomic<bool> running{false};
    std::thread eventThread;
};

} // namespace OVD::USB
