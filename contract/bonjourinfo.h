#pragma once

#include "bonjourdevice.h"

#include <QMap>
#include <QMetaType>
#include <QString>
#include <string>

// What the shell knows about a device found on the network: its service identity, the
// key/value pairs of its TXT record and, for a device added by address, the address text.
// Values come back exactly as stored: nothing is parsed, trimmed or validated.
class BonjourInfo
{
public:
    BonjourInfo();
    BonjourInfo(const BonjourDevice& device, const QString& ipAddress);
    BonjourInfo(const BonjourInfo& other);
    BonjourInfo& operator=(const BonjourInfo& other);

    std::string serviceName() const;
    QString deviceName() const;
    // The value under key (case-sensitive), or a null QString when the key is absent.
    QString textRecord(const QString& key) const;
    QString familyName() const;
    QString modelName() const;
    QString firmwareVersions() const;
    QString releaseVersion() const;
    QString uniqueId() const;
    // Same keys with equal values; the identity, address and announced flag are not compared.
    bool textMatches(const BonjourInfo& other) const;
    // Merges the strings of TXT record data (length-prefixed, "key=value") into textRecords.
    // Stops at a zero length or at a string that runs past the end; what was read stays.
    void unpackTextRecord(const char* data, int length);

    BonjourDevice device;
    QMap<QString, QString> textRecords;
    QString ipAddress;
    // Set by the discovery coordinator once it has announced the device.
    bool announced = false;
};

Q_DECLARE_METATYPE(BonjourInfo)
