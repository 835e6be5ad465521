/*
 * Checks the first character before QIntValidator sees the text, so 0, 05, +5 and -5 are refused
 * while empty text stays Intermediate.
 */
#include "unsignedintvalidator.h"

UnsignedIntValidator::UnsignedIntValidator(int bottom, int top, QObject* parent)
    : QIntValidator(bottom, top, parent)
{
}

QValidator::State UnsignedIntValidator::validate(QString& input, int& pos) const
{
    if (input.isEmpty())
        return Intermediate;
    const QChar first = input.front();
    if (first < QLatin1Char('1') || first > QLatin1Char('9'))
        return Invalid;
    return QIntValidator::validate(input, pos);
}
