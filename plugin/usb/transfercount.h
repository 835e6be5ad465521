#pragma once
// The one rule every binding applies to a blocking bulk OUT write: the device must have taken
// every byte. A transfer that ends "ok" with fewer bytes moved left the rest of the data unsent,
// and the caller would go on as if it had been written.

#include "ovdusbtypes.h"

namespace OVD::USB {

inline OVDUsbReturn WholeWriteResult(OVDUsbReturn result, uint32_t moved, uint32_t size)
{
    if (result == OVDUsb_Success && moved != size)
        return OVDUsb_Error;
    return result;
}

} // namespace OVD::USB
