#include "exfatfilenamevalidator.h"

#include "validatorflags.h"
#include "validatortext_p.h"

using namespace ValidatorFlags;
using GuikitPrivate::isValidatorSpace;

ExFatFileNameValidator::ExFatFileNameValidator(int size, int flags, QObject* parent)
    : QValidator(parent)
    , maximum_(size - 1)
    , flags_(flags)
{
}

QValidator::State ExFatFileNameValidator::validate(QString& input, int&) const
{
    if (input.isEmpty() && !(flags_ & AllowEmpty))
        return Intermediate;
    if (input.size() > maximum_)
        return Invalid;
    if (input.isEmpty())
        return Acceptable;
    if (!(flags_ & AllowLeadingSpace) && isValidatorSpace(input.front()))
        return Invalid;
    // Characters are checked before the trailing space: an Intermediate answer lets the text
    // into the field, and a forbidden character must never get in that way.
    static const QString specials = QStringLiteral("*/\\:\">|<?");
    for (const QChar c : input) {
        if (!(flags_ & AllowFileNameSpecials) && specials.contains(c))
            return Invalid;
        if (c.unicode() < 32 || c.unicode() > 127)
            return Invalid;
    }
    if (!(flags_ & AllowTrailingSpace) && isValidatorSpace(input.back()))
        return Intermediate;
    return Acceptable;
}
