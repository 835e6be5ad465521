#pragma once

#include <QValidator>

// Any text but the empty one.
class NonEmptyValidator : public QValidator
{
    Q_OBJECT

public:
    explicit NonEmptyValidator(QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;
};
