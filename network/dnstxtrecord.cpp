/*
 * Copies the whole record data undecoded, so the text outlives the datagram it was read from.
 */
#include "dnstxtrecord.h"

int DNSTXTRecord::parse(const unsigned char* data)
{
    text = QByteArray(reinterpret_cast<const char*>(data), dataLength);
    return dataLength;
}

const char* DNSTXTRecord::getAdditionalText() const
{
    return text.constData();
}

int DNSTXTRecord::getDataLength() const
{
    return dataLength;
}
