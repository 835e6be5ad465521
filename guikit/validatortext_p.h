#pragma once

#include <QChar>

namespace GuikitPrivate {

// White space for the validators: tab, line feed, vertical tab, form feed, carriage return,
// space, U+0085, U+00A0 and whatever else Qt counts as a space.
inline bool isValidatorSpace(QChar c)
{
    switch (c.unicode()) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        return true;
    default:
        return c.isSpace();
    }
}

} // namespace GuikitPrivate
