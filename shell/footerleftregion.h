#pragma once

#include <QFrame>

class FlatImageButton;
class SecretButton;

// The footer's left corner: the add-by-address button (only while network discovery is in use)
// and the hidden area that opens the build details.
class FooterLeftRegion : public QFrame
{
    Q_OBJECT

public:
    explicit FooterLeftRegion(QFrame* parent);

    FlatImageButton* addButton() const { return addByIpButton; }
    SecretButton* secretButton() const { return secret; }

signals:
    void addByIpClicked();
    void easterEggClicked();

private:
    FlatImageButton* addByIpButton = nullptr;
    SecretButton* secret = nullptr;
};
