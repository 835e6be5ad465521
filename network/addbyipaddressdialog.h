#pragma once

#include "vidaduredozodialog.h"

class AddressEntryValidator;
class BusyButton;
class CardPushButton;
class FlatImageButton;
class IpAddressEdit;
class QLabel;

// The sheet that takes an IPv4 address, shows the busy indicator while the device there is
// asked, and says so when nothing answered, or when what answered is no device this program
// handles (the address can then be corrected at once). Text that can never become an address
// is kept in the field and pointed out; only a complete address enables Add.
class AddByIpAddressDialog : public VidadUredozoDialog
{
    Q_OBJECT

public:
    enum State { Entry = 0, Checking = 1, NotFound = 2, NotHandled = 3 };

    explicit AddByIpAddressDialog(QMainWindow* mainWindow);

    // Any other value leaves the dialog as it is.
    void setState(State state);
    State state() const { return current; }
    QString address() const;

    FlatImageButton* closeButton() const { return close; }
    QLabel* titleLabel() const { return title; }
    QLabel* promptLabel() const { return prompt; }
    IpAddressEdit* addressField() const { return field; }
    CardPushButton* addButton() const { return add; }
    BusyButton* busyButton() const { return busy; }

signals:
    void addDevice();
    void addCancelled();
    void closeClicked();

public slots:
    void checkAddressValid();
    void onCloseClicked();

private:
    void showEntry(const QString& titleText, const QString& promptText);

    AddressEntryValidator* validator;
    FlatImageButton* close;
    QLabel* title;
    QLabel* prompt;
    IpAddressEdit* field;
    CardPushButton* add;
    BusyButton* busy;
    State current = Entry;
};
