#include "bulkpipeline_p.h"

#include "iusbinterface.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace OVD::USB {

struct BulkPipeline::State {
    struct Slot {
        std::unique_ptr<uint8_t[]> buffer;
        bool done = false;
        OVDUsbReturn result = OVDUsb_Success;
        uint32_t bytes = 0;
    };

    std::mutex mutex;
    std::condition_variable completed;
    std::vector<Slot> entries;
    uint32_t oldest = 0;    // the slot of the oldest transfer in flight
    uint32_t inFlight = 0;
};

namespace {

// What a transfer on its way carries: a share of the state, so the buffers outlive a caller
// that gave up on it.
struct Ticket {
    std::shared_ptr<BulkPipeline::State> state;
    uint32_t slot;
};

} // namespace

BulkPipeline::BulkPipeline(IUSBInterface* usbInterface, uint8_t pipeRef, bool in, uint32_t depth, uint32_t bufferSize,
                           uint32_t timeoutMs)
    : state(std::make_shared<State>()), usbInterface(usbInterface), pipeRef(pipeRef), in(in), timeoutMs(timeoutMs)
{
    state->entries.resize(depth ? depth : 1);
    for (State::Slot& slot : state->entries) {
        slot.buffer.reset(new (std::nothrow) uint8_t[bufferSize ? bufferSize : 1]);
        if (!slot.buffer) {
            state->entries.clear();
            break;
        }
    }
}

// A caller that gives up (a failed or stopped transfer) still waits here for the transfers on
// their way, each within its time-out, so that none of them reaches the device after the caller
// has moved on (ended the session, started the next write). One that does not end in time keeps
// the state, buffers included, until it does.
BulkPipeline::~BulkPipeline() { settle(); }

bool BulkPipeline::isValid() const { return usbInterface && !state->entries.empty(); }

uint32_t BulkPipeline::depth() const { return static_cast<uint32_t>(state->entries.size()); }

uint32_t BulkPipeline::inFlight() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->inFlight;
}

uint8_t* BulkPipeline::nextBuffer()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->inFlight >= state->entries.size())
        return nullptr;
    const uint32_t slot = (state->oldest + state->inFlight) % state->entries.size();
    return state->entries[slot].buffer.get();
}

bool BulkPipeline::submit(uint32_t length)
{
    uint32_t slot = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!isValid() || state->inFlight >= state->entries.size())
            return false;
        slot = (state->oldest + state->inFlight) % state->entries.size();
        state->entries[slot].done = false;
        ++state->inFlight;
    }
    auto* ticket = new (std::nothrow) Ticket{state, slot};
    OVDUsbReturn result = ticket ? OVDUsb_Success : OVDUsb_NoResources;
    uint8_t* buffer = state->entries[slot].buffer.get();
    if (ticket) {
        result = in ? usbInterface->ReadPipeAsync(pipeRef, buffer, length, &transferDone, ticket)
                    : usbInterface->WritePipeAsync(pipeRef, buffer, length, &transferDone, ticket);
    }
    if (result != OVDUsb_Success) {
        delete ticket;
        std::lock_guard<std::mutex> lock(state->mutex);
        // Nothing went on its way: the slot is free again (the newest one is always this one).
        --state->inFlight;
        return false;
    }
    return true;
}

void BulkPipeline::transferDone(OVDUsbReturn outcome, uint32_t bytes, void* user)
{
    auto* ticket = static_cast<Ticket*>(user);
    {
        std::lock_guard<std::mutex> lock(ticket->state->mutex);
        State::Slot& s = ticket->state->entries[ticket->slot];
        s.done = true;
        s.result = outcome;
        s.bytes = bytes;
    }
    ticket->state->completed.notify_all();
    delete ticket;
}

bool BulkPipeline::waitOldest(const uint8_t*& data, uint32_t& bytes)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->inFlight == 0)
        return false;
    State::Slot& slot = state->entries[state->oldest];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!state->completed.wait_until(lock, deadline, [&slot] { return slot.done; }))
        return false;
    data = slot.buffer.get();
    bytes = slot.bytes;
    const bool ok = slot.result == OVDUsb_Success;
    state->oldest = (state->oldest + 1) % state->entries.size();
    --state->inFlight;
    return ok;
}

bool BulkPipeline::drain()
{
    bool ok = true;
    for (uint32_t left = inFlight(); left > 0; left = inFlight()) {
        const uint8_t* data = nullptr;
        uint32_t bytes = 0;
        if (!waitOldest(data, bytes)) {
            ok = false;
            if (inFlight() == left) // timed out: the oldest is still on its way
                return false;
        }
    }
    return ok;
}

bool BulkPipeline::settle()
{
    std::unique_lock<std::mutex> lock(state->mutex);
    while (state->inFlight > 0) {
        State::Slot& slot = state->entries[state->oldest];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!state->completed.wait_until(lock, deadline, [&slot] { return slot.done; }))
            return false;
        state->oldest = (state->oldest + 1) % state->entries.size();
        --state->inFlight;
    }
    return true;
}

} // namespace OVD::USB
