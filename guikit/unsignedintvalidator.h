#pragma once

#include <QIntValidator>

// A whole number in a range written without sign or leading zero.
class UnsignedIntValidator : public QIntValidator
{
    Q_OBJECT

public:
    UnsignedIntValidator(int bottom, int top, QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;
};
