/*
 * Reports empty text as Intermediate, so a field can be cleared while editing.
 */
#include "nonemptyvalidator.h"

NonEmptyValidator::NonEmptyValidator(QObject* parent)
    : QValidator(parent)
{
}

QValidator::State NonEmptyValidator::validate(QString& input, int&) const
{
    return input.isEmpty() ? Intermediate : Acceptable;
}
