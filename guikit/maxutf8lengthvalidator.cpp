/*
 * Checks emptiness, byte length, leading space and trailing space in that order, and the first
 * test that decides ends the check.
 */
#include "maxutf8lengthvalidator.h"

#include "validatorflags.h"
#include "validatortext_p.h"

using namespace ValidatorFlags;
using GuikitPrivate::isValidatorSpace;

MaxUtf8LengthValidator::MaxUtf8LengthValidator(int size, int flags, QObject* parent)
    : QValidator(parent)
    , maximum_(size - 1)
    , flags_(flags)
{
}

QValidator::State MaxUtf8LengthValidator::validate(QString& input, int&) const
{
    // Intermediate rather than Invalid, so that the user can still clear the field while editing.
    if (input.isEmpty() && !(flags_ & AllowEmpty))
        return Intermediate;
    // Bytes count, not characters: with size 4 the limit is 3, so "éa" fits but "éé", at 4 bytes,
    // does not.
    if (input.toUtf8().size() > maximum_)
        return Invalid;
    if (input.isEmpty())
        return Acceptable;
    if (!(flags_ & AllowLeadingSpace) && isValidatorSpace(input.front()))
        return Invalid;
    if (flags_ & AllowTrailingSpace)
        return Acceptable;
    // A trailing space may still be followed by more text, but cannot be committed.
    return isValidatorSpace(input.back()) ? Intermediate : Acceptable;
}
