/*
 * Translates libusb's numbers by a linear search through two constant tables. Errors are zero or
 * negative while transfer statuses count up from zero, so a value must go to the function for its
 * own kind.
 */
#include "libusbresult.h"

#include "usbdiagnostics_p.h"

#include <libusb.h>

namespace OVD::USB {

namespace {

// The code is a plain int so that both libusb enumerations fit the same row type.
struct Row {
    int code;
    OVDUsbReturn result;
};

constexpr Row kErrors[] = {
    {LIBUSB_SUCCESS, OVDUsb_Success},
    {LIBUSB_ERROR_IO, OVDUsb_Error},
    {LIBUSB_ERROR_INVALID_PARAM, OVDUsb_BadArgument},
    {LIBUSB_ERROR_ACCESS, OVDUsb_NotPermitted},
    {LIBUSB_ERROR_NO_DEVICE, OVDUsb_NoDevice},
    {LIBUSB_ERROR_NOT_FOUND, OVDUsb_NotAttached},
    {LIBUSB_ERROR_BUSY, OVDUsb_ExclusiveAccess},
    {LIBUSB_ERROR_TIMEOUT, OVDUsb_TransactionTimeout},
    {LIBUSB_ERROR_OVERFLOW, OVDUsb_Error},
    {LIBUSB_ERROR_PIPE, OVDUsb_PipeStalled},
    {LIBUSB_ERROR_INTERRUPTED, OVDUsb_Aborted},
    {LIBUSB_ERROR_NO_MEM, OVDUsb_NoResources},
    {LIBUSB_ERROR_NOT_SUPPORTED, OVDUsb_Error},
    {LIBUSB_ERROR_OTHER, OVDUsb_Error},
};

constexpr Row kTransferStatuses[] = {
    {LIBUSB_TRANSFER_COMPLETED, OVDUsb_Success},
    {LIBUSB_TRANSFER_ERROR, OVDUsb_Error},
    {LIBUSB_TRANSFER_TIMED_OUT, OVDUsb_TransactionTimeout},
    {LIBUSB_TRANSFER_CANCELLED, OVDUsb_Aborted},
    {LIBUSB_TRANSFER_STALL, OVDUsb_PipeStalled},
    {LIBUSB_TRANSFER_NO_DEVICE, OVDUsb_NoDevice},
    {LIBUSB_TRANSFER_OVERFLOW, OVDUsb_Error},
};

} // namespace

// Pass only zero or an error: a positive byte count, such as 18 from syncControlTransfer, matches
// no row and comes back as OVDUsb_Error.
OVDUsbReturn LibusbErrorToOVDUsbReturn(int error)
{
    for (const Row& row : kErrors) {
        if (row.code == error)
            return row.result;
    }
    OVDUSB_REPORT("Unknown libusb value %d", error);
    return OVDUsb_Error;
}

// A cancelled transfer gives OVDUsb_Aborted here, whereas the blocking calls in
// libusbsynctransfer.cpp first turn that status into LIBUSB_ERROR_IO, which maps to OVDUsb_Error.
OVDUsbReturn LibusbTransferStatusToOVDUsbReturn(int status)
{
    for (const Row& row : kTransferStatuses) {
        if (row.code == status)
            return row.result;
    }
    OVDUSB_REPORT("Unknown libusb transfer status %d", status);
    return OVDUsb_Error;
}

} // namespace OVD::USB
