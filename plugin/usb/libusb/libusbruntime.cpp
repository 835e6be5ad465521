#include "libusbruntime_p.h"

#include "usbdiagnostics_p.h"

#include <libusb.h>

namespace OVD::USB {

namespace {

std::mutex s_runtimeMutex;
std::weak_ptr<LibusbRuntime> s_runtime;
// Said once per process: every later install would only repeat it.
bool s_unavailableReported = false;

} // namespace

std::shared_ptr<LibusbRuntime> LibusbRuntime::acquire()
{
    std::lock_guard<std::mutex> lock(s_runtimeMutex);
    if (auto runtime = s_runtime.lock())
        return runtime;
    std::shared_ptr<LibusbRuntime> runtime(new LibusbRuntime());
    const int result = libusb_init(&runtime->ctx);
    if (result != LIBUSB_SUCCESS) {
        runtime->ctx = nullptr;
        if (!s_unavailableReported) {
            s_unavailableReported = true;
            OVDUsbReport("OVDUsb_InstallDeviceNotification", __LINE__,
                         "USB is not available (libusb_init failed: %s); no USB device will be found",
                         libusb_error_name(result));
        }
        return nullptr;
    }
    runtime->running = true;
    runtime->eventThread = std::thread([raw = runtime.get()] { raw->run(); });
    s_runtime = runtime;
    return runtime;
}

LibusbRuntime::~LibusbRuntime()
{
    if (!ctx)
        return;
    running = false;
    libusb_interrupt_event_handler(ctx);
    if (eventThread.joinable()) {
        if (onEventThread()) {
            // Never expected: the event thread hands everything on. Leave the context alive
            // rather than tear it down under the running loop.
            eventThread.detach();
            return;
        }
        eventThread.join();
    }
    libusb_exit(ctx);
}

void LibusbRuntime::run()
{
    while (running.load()) {
        timeval timeout{0, 250000};
        libusb_handle_events_timeout_completed(ctx, &timeout, nullptr);
    }
}

} // namespace OVD::USB
