#pragma once

#include <QByteArray>
#include <QList>

// A domain name as its labels, read from a DNS message with compression pointers followed.
// Labels are kept as sent; names compare without regard to ASCII case, as DNS does.
class DNSName
{
public:
    DNSName() = default;
    explicit DNSName(const QList<QByteArray>& labels) : labels(labels) {}

    // Reads the name that starts at offset in the message. Each pointer must point before the
    // place it was read from (so no loop is possible) and the name must stay within 255 octets;
    // false otherwise, with an empty name.
    bool read(const unsigned char* message, int length, int offset);

    bool isEmpty() const { return labels.isEmpty(); }
    bool operator==(const DNSName& other) const;
    bool operator!=(const DNSName& other) const { return !(*this == other); }

    QList<QByteArray> labels;
};
