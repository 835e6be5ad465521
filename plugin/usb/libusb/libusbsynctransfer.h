#pragma once
// Blocking control, bulk and interrupt transfers over the asynchronous interface, for threads
// other than the event thread (which completes them). They return what libusb's own blocking
// calls return. libusb's blocking calls learn of the end through a flag that the event thread
// sets without a lock; these wait on a condition of their own, so the transfer is freed only
// after the event thread is seen to be done with it.

#include <cstdint>

struct libusb_device_handle;

namespace OVD::USB {

// The bytes moved, or a libusb error.
int syncControlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                        uint16_t index, unsigned char* data, uint16_t length, unsigned int timeout);
// Zero or a libusb error; `moved` holds the bytes moved either way. `interrupt` picks the
// interrupt transfer type.
int syncPipeTransfer(libusb_device_handle* handle, unsigned char endpoint, bool interrupt, unsigned char* data,
                     int length, int* moved, unsigned int timeout);

} // namespace OVD::USB
