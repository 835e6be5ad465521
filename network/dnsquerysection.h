#pragma once

#include <QString>

// The question of a DNS reply: its name as dotted text (no trailing dot), type and class.
struct DNSQuerySection
{
    QString name;
    quint16 type = 0;
    quint16 questionClass = 0;
};
