#include "dnssrvrecord.h"

int DNSSRVRecord::parse(const unsigned char* data)
{
    // The reader hands over only records whose data holds the three numbers.
    priority = quint16(data[0] << 8 | data[1]);
    weight = quint16(data[2] << 8 | data[3]);
    port = quint16(data[4] << 8 | data[5]);
    return dataLength;
}
