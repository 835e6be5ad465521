#pragma once

#include <QMetaType>
#include <string>

// The identity of one DNS-SD service instance, as the platform delivers it (UTF-8 bytes).
class BonjourDevice
{
public:
    BonjourDevice() = default;
    BonjourDevice(std::string name, std::string type, std::string domain);

    std::string name;   // service instance name
    std::string type;   // service type with protocol, e.g. "_orvandella._tcp."
    std::string domain; // ends in a dot
};

bool operator==(const BonjourDevice& a, const BonjourDevice& b);
bool operator!=(const BonjourDevice& a, const BonjourDevice& b);

Q_DECLARE_METATYPE(BonjourDevice)
