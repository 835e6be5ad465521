#pragma once

#include <QRegExp>
#include <QRegExpValidator>

// A dotted-quad IPv4 address. Complete addresses are Acceptable; any text that can still
// become one (such as "192.168." or "1..2") is Intermediate.
class IpAddressValidator : public QRegExpValidator
{
    Q_OBJECT

public:
    explicit IpAddressValidator(QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;

private:
    QRegExp partial;
};
