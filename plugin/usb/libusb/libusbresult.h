#pragma once
// The one table from libusb's error codes and transfer statuses to OVDUsbReturn.
//
//   libusb error                   OVDUsbReturn
//   LIBUSB_SUCCESS                 OVDUsb_Success
//   LIBUSB_ERROR_IO                OVDUsb_Error
//   LIBUSB_ERROR_INVALID_PARAM     OVDUsb_BadArgument
//   LIBUSB_ERROR_ACCESS            OVDUsb_NotPermitted      (no permission to open or claim)
//   LIBUSB_ERROR_NO_DEVICE         OVDUsb_NoDevice
//   LIBUSB_ERROR_NOT_FOUND         OVDUsb_NotAttached       (the entity is gone or not claimed)
//   LIBUSB_ERROR_BUSY              OVDUsb_ExclusiveAccess
//   LIBUSB_ERROR_TIMEOUT           OVDUsb_TransactionTimeout
//   LIBUSB_ERROR_OVERFLOW          OVDUsb_Error
//   LIBUSB_ERROR_PIPE              OVDUsb_PipeStalled
//   LIBUSB_ERROR_INTERRUPTED       OVDUsb_Aborted
//   LIBUSB_ERROR_NO_MEM            OVDUsb_NoResources
//   LIBUSB_ERROR_NOT_SUPPORTED     OVDUsb_Error
//   LIBUSB_ERROR_OTHER             OVDUsb_Error
//   anything else                  OVDUsb_Error, with an "Unknown libusb value" diagnostic
//
//   transfer status                OVDUsbReturn
//   LIBUSB_TRANSFER_COMPLETED      OVDUsb_Success
//   LIBUSB_TRANSFER_ERROR          OVDUsb_Error
//   LIBUSB_TRANSFER_TIMED_OUT      OVDUsb_TransactionTimeout
//   LIBUSB_TRANSFER_CANCELLED      OVDUsb_Aborted
//   LIBUSB_TRANSFER_STALL          OVDUsb_PipeStalled
//   LIBUSB_TRANSFER_NO_DEVICE      OVDUsb_NoDevice
//   LIBUSB_TRANSFER_OVERFLOW       OVDUsb_Error
//   anything else                  OVDUsb_Error, with an "Unknown libusb transfer status" diagnostic

#include "ovdusbtypes.h"

namespace OVD::USB {

OVDUsbReturn LibusbErrorToOVDUsbReturn(int error);
OVDUsbReturn LibusbTransferStatusToOVDUsbReturn(int status);

} // namespace OVD::USB
