#pragma once

#include <QValidator>

// A file name that an exFAT volume takes: printable ASCII, none of * / \ : " > < | ? unless
// allowed, at most size - 1 characters. Flags are ValidatorFlags bits.
class ExFatFileNameValidator : public QValidator
{
    Q_OBJECT

public:
    ExFatFileNameValidator(int size, int flags = 0, QObject* parent = nullptr);

    int maximum() const { return maximum_; }
    int flags() const { return flags_; }

    State validate(QString& input, int& pos) const override;

private:
    int maximum_;
    int flags_;
};
