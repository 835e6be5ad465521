/*
 * Submits one libusb transfer and sleeps until its callback marks a Completion on the waiter's
 * stack as finished. Both entry points allocate and fill a transfer, pass it to run, read the byte
 * count and then free it. On the event thread the wait would block the very loop that has to
 * deliver the callback.
 */
#include "libusbsynctransfer.h"

#include <libusb.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace OVD::USB {

namespace {

struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

void LIBUSB_CALL transferEnded(libusb_transfer* transfer)
{
    auto* completion = static_cast<Completion*>(transfer->user_data);
    // Woken under the lock: the waiter may free the completion as soon as it is let go.
    std::lock_guard<std::mutex> lock(completion->mutex);
    completion->finished = true;
    completion->done.notify_all();
}

// Submits the transfer and waits for its end; the error that libusb's blocking calls give for
// its status.
int run(libusb_transfer* transfer)
{
    Completion completion;
    // Replaces the null user data from the fill calls, and must precede the submit, because the
    // callback may run before libusb_submit_transfer returns.
    transfer->user_data = &completion;
    transfer->callback = transferEnded;
    const int submitted = libusb_submit_transfer(transfer);
    // No callback follows a failed submit, so waiting would never end.
    if (submitted < 0)
        return submitted;
    std::unique_lock<std::mutex> lock(completion.mutex);
    // The flag covers a callback that ran before this wait began, as well as spurious wakeups.
    completion.done.wait(lock, [&] { return completion.finished; });
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return LIBUSB_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    // Errors and cancelled transfers both end here.
    default:
        return LIBUSB_ERROR_IO;
    }
}

} // namespace

int syncControlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                        uint16_t index, unsigned char* data, uint16_t length, unsigned int timeout)
{
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer)
        return LIBUSB_ERROR_NO_MEM;
    // The setup packet takes the first 8 bytes, so an 18-byte read allocates 26. It has to come
    // from malloc, because libusb releases it with free.
    auto* buffer = static_cast<unsigned char*>(std::malloc(LIBUSB_CONTROL_SETUP_SIZE + length));
    if (!buffer) {
        libusb_free_transfer(transfer);
        return LIBUSB_ERROR_NO_MEM;
    }
    libusb_fill_control_setup(buffer, requestType, request, value, index, length);
    const bool in = (requestType & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
    if (!in && length)
        std::memcpy(buffer + LIBUSB_CONTROL_SETUP_SIZE, data, length);
    libusb_fill_control_transfer(transfer, handle, buffer, transferEnded, nullptr, timeout);
    // From here the buffer belongs to the transfer, and libusb_free_transfer releases both, even
    // when the submit fails.
    transfer->flags = LIBUSB_TRANSFER_FREE_BUFFER;
    int result = run(transfer);
    if (result == LIBUSB_SUCCESS) {
        if (in && transfer->actual_length > 0)
            std::memcpy(data, libusb_control_transfer_get_data(transfer), static_cast<size_t>(transfer->actual_length));
        // A short answer is a success: 9 bytes for an 18-byte request return 9, and a transfer
        // without data returns 0.
        result = transfer->actual_length;
    }
    libusb_free_transfer(transfer);
    return result;
}

int syncPipeTransfer(libusb_device_handle* handle, unsigned char endpoint, bool interrupt, unsigned char* data,
                     int length, int* moved, unsigned int timeout)
{
    *moved = 0;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer)
        return LIBUSB_ERROR_NO_MEM;
    // The transfer works directly on the caller's memory, with no copy in between.
    if (interrupt)
        libusb_fill_interrupt_transfer(transfer, handle, endpoint, data, length, transferEnded, nullptr, timeout);
    else
        libusb_fill_bulk_transfer(transfer, handle, endpoint, data, length, transferEnded, nullptr, timeout);
    const int result = run(transfer);
    *moved = transfer->actual_length;
    // Comes after actual_length is read; without the free-buffer flag, the caller's data is left
    // alone.
    libusb_free_transfer(transfer);
    return result;
}

} // namespace OVD::USB
