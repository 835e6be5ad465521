#pragma once
// Keeps several bulk transfers of one pipe in flight through the interface's asynchronous
// calls, so that the bus does not idle between them while the caller prepares the next one.
// Transfers complete in the order they were submitted; the caller waits for the oldest.
//
// A pipeline that goes out of scope first waits for the transfers still on their way (each
// within its time-out), so a failed or stopped write never has chunks reaching the device
// afterwards. The buffers belong to a state shared with those transfers: one that does not end
// in time keeps them until its completion comes (at the latest when the interface is closed).
//
// Its completions are the one exception to the rule that asynchronous completions run on the
// delivery thread: the bindings call them on the thread that completed the transfer (libusb's
// event thread, the simulated host controller). They only record the outcome and wake the
// waiting thread, so a worker sees its transfers complete even while the delivery thread is
// busy or itself waits for that worker (a program that waits for its update thread).

#include "ovdusbtypes.h"

#include <cstdint>
#include <memory>

namespace OVD::USB {

class IUSBInterface;

class BulkPipeline {
public:
    // `depth` transfers of up to `bufferSize` bytes each; a completion later than `timeoutMs`
    // after its transfer reached the head of the queue counts as a timeout.
    BulkPipeline(IUSBInterface* usbInterface, uint8_t pipeRef, bool in, uint32_t depth, uint32_t bufferSize,
                 uint32_t timeoutMs);
    ~BulkPipeline();
    BulkPipeline(const BulkPipeline&) = delete;
    BulkPipeline& operator=(const BulkPipeline&) = delete;

    // False when the buffers could not be had.
    bool isValid() const;
    uint32_t depth() const;
    uint32_t inFlight() const;
    // The buffer of the next transfer to submit; valid while fewer than depth() are in flight.
    uint8_t* nextBuffer();
    // Submits the next transfer (its buffer from nextBuffer()) of `length` bytes.
    bool submit(uint32_t length);
    // Waits for the oldest transfer in flight. `data` points at its buffer until the next
    // submit; `bytes` is what moved. False for a failed, late or missing completion.
    bool waitOldest(const uint8_t*& data, uint32_t& bytes);
    // Waits for every transfer in flight, also past a failed one; false if any of them failed
    // or one did not end in time.
    bool drain();
    // Waits for every transfer still in flight to come back, whatever its outcome, so none of
    // them reaches the device after the caller has moved on (the destructor does this). False
    // if one did not come back in time (the ones after it are left).
    bool settle();

    // Shared with the transfers on their way.
    struct State;

    // True for the pipeline's own completion: the binding may call it on any thread.
    static bool completesOnAnyThread(OVDUsb_AsyncCallback callback) { return callback == &transferDone; }

private:
    static void transferDone(OVDUsbReturn result, uint32_t bytes, void* user);

    std::shared_ptr<State> state;
    IUSBInterface* usbInterface;
    uint8_t pipeRef;
    bool in;
    uint32_t timeoutMs;
};

} // namespace OVD::USB
