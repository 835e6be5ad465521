// Fuzz entry for the TXT record unpacker: any bytes as TXT record data, unpacked into a record
// that already holds a key, then compared with a copy.

#include "bonjourinfo.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535)
        return 0;
    std::unique_ptr<char[]> record(new char[size ? size : 1]);
    if (size)
        std::memcpy(record.get(), data, size);

    BonjourInfo info;
    info.textRecords.insert(QStringLiteral("class"), QStringLiteral("before"));
    const BonjourInfo before(info);
    info.unpackTextRecord(record.get(), int(size));
    // Unpacking merges: a key present before is never removed.
    if (!info.textRecords.contains(QStringLiteral("class")))
        __builtin_trap();
    (void)info.textMatches(before);
    (void)info.familyName();
    return 0;
}
