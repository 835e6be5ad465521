/*
 * Judges an address by the strict pattern first, then gives rejected text a second chance against
 * a looser one in which every octet may be absent.
 */
#include "ipaddressvalidator.h"

namespace {
// One octet, 0 to 255: "256" fails, while leading zeros as in "007" pass.
const QString kOctet = QStringLiteral("(25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9])");
} // namespace

IpAddressValidator::IpAddressValidator(QObject* parent)
    : QRegExpValidator(parent)
    , partial(QStringLiteral("%1?(\\.%1?){0,3}").arg(kOctet), Qt::CaseSensitive)
{
    setRegExp(QRegExp(QStringLiteral("%1\\.%1\\.%1\\.%1").arg(kOctet), Qt::CaseSensitive));
}

QValidator::State IpAddressValidator::validate(QString& input, int& pos) const
{
    // The base class moves the position to the end when it rejects text, so it works on a copy
    // until the verdict is known.
    int completePos = pos;
    const State state = QRegExpValidator::validate(input, completePos);
    if (state != Invalid) {
        pos = completePos;
        return state;
    }
    if (partial.exactMatch(input))
        return Intermediate; // cursor left where it was
    pos = completePos;
    return Invalid;
}
