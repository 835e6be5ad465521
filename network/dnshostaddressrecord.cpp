#include "dnshostaddressrecord.h"

int DNSHostAddressRecord::parse(const unsigned char* data)
{
    // The reader hands over only records whose data holds the four octets.
    address = QHostAddress(quint32(data[0]) << 24 | quint32(data[1]) << 16 | quint32(data[2]) << 8 | data[3]);
    return 4;
}
