/*
 * Turns raw TXT record bytes into a key/value map and answers named queries from it.
 * unpackTextRecord fills textRecords; the family, model, version and id getters go through
 * textRecord with a fixed key, so they give a null string until that key is stored. The service
 * and device names come from the identity instead and need no TXT data.
 */
#include "bonjourinfo.h"

#include <QStringList>

namespace {
const QString kClassKey = QStringLiteral("class");
const QString kNameKey = QStringLiteral("name");
const QString kInternalVersionKey = QStringLiteral("internal version");
const QString kReleaseVersionKey = QStringLiteral("release version");
const QString kUniqueIdKey = QStringLiteral("unique id");
} // namespace

BonjourInfo::BonjourInfo() = default;

BonjourInfo::BonjourInfo(const BonjourDevice& device, const QString& ipAddress)
    : device(device), ipAddress(ipAddress)
{
}

BonjourInfo::BonjourInfo(const BonjourInfo& other) = default;
BonjourInfo& BonjourInfo::operator=(const BonjourInfo& other) = default;

std::string BonjourInfo::serviceName() const
{
    return device.name;
}

QString BonjourInfo::deviceName() const
{
    return QString::fromStdString(device.name);
}

// A key stored without a value also gives a null string, so the result alone cannot tell it from
// an absent key.
QString BonjourInfo::textRecord(const QString& key) const
{
    const auto it = textRecords.constFind(key);
    return it == textRecords.constEnd() ? QString() : it.value();
}

QString BonjourInfo::familyName() const
{
    return textRecord(kClassKey);
}

QString BonjourInfo::modelName() const
{
    return textRecord(kNameKey);
}

QString BonjourInfo::firmwareVersions() const
{
    return textRecord(kInternalVersionKey);
}

QString BonjourInfo::releaseVersion() const
{
    return textRecord(kReleaseVersionKey);
}

QString BonjourInfo::uniqueId() const
{
    return textRecord(kUniqueIdKey);
}

bool BonjourInfo::textMatches(const BonjourInfo& other) const
{
    return textRecords == other.textRecords;
}

void BonjourInfo::unpackTextRecord(const char* data, int length)
{
    if (!data || length < 1)
        return;
    // Unsigned, so that a length byte above 127 is not read as negative.
    const unsigned char* pos = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = pos + length;
    while (pos < end) {
        const int stringLength = *pos;
        // The 1 counts the length byte: with 4 bytes left, a length of 3 fits exactly, while 4
        // ends the unpacking.
        if (stringLength == 0 || stringLength + 1 > end - pos)
            return;
        const QString text =
            QString::fromUtf8(reinterpret_cast<const char*>(pos + 1), stringLength);
        const QStringList pieces = text.split(QLatin1Char('='));
        if (pieces.size() >= 2)
            textRecords.insert(pieces.at(0), pieces.at(1));
        else
            textRecords.insert(text, QString());
        pos += 1 + stringLength;
    }
}
