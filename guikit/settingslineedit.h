#pragma once

#include "colourpalette.h"

#include <QColor>
#include <QLineEdit>

class QLabel;

// The text field of the settings rows: flat, 27 pixels high, with a small status icon at its
// right end that says whether the text can be used.
class SettingsLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    enum StandardVerifier { NonEmptyVerifier = 0, IpAddressVerifier = 1 };
    enum IconKind { NoIcon = 0, OkIcon = 1, AlertIcon = 2 };

    explicit SettingsLineEdit(QWidget* parent = nullptr);
    explicit SettingsLineEdit(QColor accent, QWidget* parent = nullptr);

    void setStandardVerifier(StandardVerifier verifier);

    void setStatusIconEnabled(bool enabled);
    bool isStatusIconEnabled() const { return statusIconEnabled; }
    // What the status icon shows now (NoIcon while it is hidden).
    IconKind statusIcon() const { return shownIcon; }
    QLabel* statusIconLabel() const { return iconLabel; }

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void updateStatusIcon();

private:
    void showIcon(IconKind kind);

    QLabel* iconLabel;
    IconKind shownIcon = NoIcon;
    bool statusIconEnabled = true;
};
