#include "addressentryvalidator.h"

#include <QStringList>

namespace {
constexpr int kOctets = 4;
constexpr int kMaxDigits = 3;

// An octet's text as typed so far: up to three digits, at most 255; empty while unfinished.
bool octetPossible(const QString& part)
{
    if (part.size() > kMaxDigits)
        return false;
    for (const QChar c : part) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return part.isEmpty() || part.toUInt() <= 255;
}
} // namespace

AddressEntryValidator::AddressEntryValidator(QObject* parent) : QValidator(parent) {}

QValidator::State AddressEntryValidator::validate(QString& input, int&) const
{
    return addressFromText(input).isNull() ? Intermediate : Acceptable;
}

QHostAddress AddressEntryValidator::addressFromText(const QString& text)
{
    // Read here rather than by QHostAddress, which takes a leading zero for octal and so would
    // ask another host than the one typed.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != kOctets)
        return QHostAddress();
    quint32 value = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || !octetPossible(part))
            return QHostAddress();
        value = value << 8 | part.toUInt();
    }
    return QHostAddress(value);
}

bool AddressEntryValidator::canBecomeAddress(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() > kOctets)
        return false;
    for (const QString& part : parts) {
        if (!octetPossible(part))
            return false;
    }
    return true;
}
