/*
 * Turns an encoded DNS name into a list of labels and compares two such lists. read() clears the
 * list on each failure, so a caller that ignores its result sees an empty name.
 */
#include "dnsname.h"

namespace {
constexpr int kMaxNameLength = 255;

bool sameLabel(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && qstrnicmp(a.constData(), b.constData(), uint(a.size())) == 0;
}
} // namespace

bool DNSName::read(const unsigned char* message, int length, int offset)
{
    labels.clear();
    int pos = offset;
    int limit = offset; // a pointer must go below every place read so far
    // Counts the closing zero octet from the start; "ab.c" comes to 1 + 3 + 2 = 6.
    int total = 1;
    for (;;) {
        if (pos < 0 || pos >= length) {
            labels.clear();
            return false;
        }
        const int octet = message[pos];
        if (octet == 0)
            return true;
        if ((octet & 0xC0) == 0xC0) {
            if (pos + 1 >= length) {
                labels.clear();
                return false;
            }
            const int target = (octet & 0x3F) << 8 | message[pos + 1];
            // The limit falls with each jump, so the walk must end: a name at 40 may jump to 12,
            // and from there only below 12.
            if (target >= limit) {
                labels.clear();
                return false;
            }
            pos = limit = target;
            continue;
        }
        total += 1 + octet;
        if ((octet & 0xC0) != 0 || pos + 1 + octet > length || total > kMaxNameLength) {
            labels.clear();
            return false;
        }
        labels.append(QByteArray(reinterpret_cast<const char*>(message + pos + 1), octet));
        pos += 1 + octet;
    }
}

bool DNSName::operator==(const DNSName& other) const
{
    if (labels.size() != other.labels.size())
        return false;
    for (int i = 0; i < labels.size(); ++i) {
        if (!sameLabel(labels.at(i), other.labels.at(i)))
            return false;
    }
    return true;
}
