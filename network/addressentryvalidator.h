#pragma once

#include <QHostAddress>
#include <QValidator>

// The add-by-address field's rule: four decimal numbers of 0 to 255 joined by dots (leading
// zeros allowed, read as decimal). Nothing typed is refused: any other text is Intermediate, so
// it stays in the field to be seen and corrected, and the field is then simply not acceptable.
class AddressEntryValidator : public QValidator
{
    Q_OBJECT

public:
    explicit AddressEntryValidator(QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;

    // The address the text names, or a null address when it names none.
    static QHostAddress addressFromText(const QString& text);
    // The text may still become an address by typing more (192.168. or empty); false for
    // 256.1.1.1, fe80::1 and the like.
    static bool canBecomeAddress(const QString& text);
};
