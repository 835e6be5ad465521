#pragma once

#include <QValidator>

// Text that fits a fixed byte buffer as UTF-8. The size counts the terminating zero byte, so at
// most size - 1 bytes of text are accepted. Flags are ValidatorFlags bits.
class MaxUtf8LengthValidator : public QValidator
{
    Q_OBJECT

public:
    MaxUtf8LengthValidator(int size, int flags = 0, QObject* parent = nullptr);

    int maximum() const { return maximum_; }
    int flags() const { return flags_; }

    State validate(QString& input, int& pos) const override;

private:
    int maximum_;
    int flags_;
};
