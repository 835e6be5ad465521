/*
 * Styles a line edit and overlays a small status icon at its right end. Each text change runs
 * updateStatusIcon, which asks the validator through hasAcceptableInput and passes the icon it
 * wants to showIcon, the one place that changes what is displayed. Losing focus clears the icon if
 * the text is acceptable.
 */
#include "settingslineedit.h"

#include "commongui.h"
#include "ipaddressvalidator.h"
#include "kitimage_p.h"
#include "nonemptyvalidator.h"
#include "sharedvalidators.h"

#include <QKeyEvent>
#include <QLabel>

using namespace ColourPalette;

SettingsLineEdit::SettingsLineEdit(QWidget* parent)
    : SettingsLineEdit(kAccentColour, parent)
{
}

SettingsLineEdit::SettingsLineEdit(QColor accent, QWidget* parent)
    : QLineEdit(parent)
    , iconLabel(new QLabel(this))
{
    setFrame(false);
    // The style sheet marks focus with its own border, so the native macOS focus ring is turned
    // off.
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFont(CommonGui::font(CommonGui::Regular12));
    setFixedHeight(27);
    setStyleSheet(QStringLiteral(
        "QLineEdit { border: 1px solid white; border-radius: 4px; color: %1; background-color: %2; padding-left: 6px; }"
        "QLineEdit:focus { border: 1px solid %3; background-color: %4; }"
        "QLineEdit:disabled { color: %5; background-color: %6; }")
        .arg(toHtmlQString(kWinterSkyGray), toHtmlQString(kMilkGray, 150), toHtmlQString(accent),
             toHtmlQString(accent, 30), toHtmlQString(kRaincloudGray, kDisabledAlpha),
             toHtmlQString(kMilkGray, kDisabledAlpha)));

    iconLabel->setFixedSize(17, 17);
    iconLabel->setStyleSheet(QStringLiteral("QLabel { background: transparent; border: none; }"));
    // The 23 pixels are the icon's 17 plus a gap of 6: in a field 100 wide it spans 77 to 94. The
    // resize handler repeats this sum to keep the icon at the right edge.
    iconLabel->move(width() - 23, 7);
    iconLabel->hide();

    connect(this, SIGNAL(textChanged(QString)), this, SLOT(updateStatusIcon()));
}

// The line edit does not take ownership of a validator set here.
void SettingsLineEdit::setStandardVerifier(StandardVerifier verifier)
{
    switch (verifier) {
    case NonEmptyVerifier: setValidator(SharedValidators::nonEmpty()); break;
    case IpAddressVerifier: setValidator(SharedValidators::ipAddress()); break;
    }
}

// Switching off hides the icon at once; switching on shows nothing until the next text change.
void SettingsLineEdit::setStatusIconEnabled(bool enabled)
{
    statusIconEnabled = enabled;
    if (!enabled)
        showIcon(NoIcon);
}

void SettingsLineEdit::showIcon(IconKind kind)
{
    if (!statusIconEnabled)
        kind = NoIcon;
    // Skips reloading the same picture. Visibility is compared as well, since an icon counts as
    // invisible while its window is hidden.
    if (kind == shownIcon && iconLabel->isVisible() == (kind != NoIcon))
        return;
    shownIcon = kind;
    switch (kind) {
    case NoIcon:
        iconLabel->hide();
        return;
    case OkIcon: iconLabel->setPixmap(GuikitPrivate::loadPixmap(QStringLiteral(":/Field_Icon_OK"))); break;
    case AlertIcon: iconLabel->setPixmap(GuikitPrivate::loadPixmap(QStringLiteral(":/Field_Icon_Alert"))); break;
    }
    iconLabel->show();
}

// Unacceptable text raises the alert with or without focus, while the OK icon appears only during
// editing.
void SettingsLineEdit::updateStatusIcon()
{
    if (!hasAcceptableInput())
        showIcon(AlertIcon);
    else
        showIcon(hasFocus() ? OkIcon : NoIcon);
}

void SettingsLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // An alert is left standing, so the bad field stays marked after the user moves on.
    if (hasAcceptableInput())
        showIcon(NoIcon);
}

void SettingsLineEdit::keyPressEvent(QKeyEvent* event)
{
    // The base class goes first, so returnPressed is emitted, if the text is acceptable, before
    // the focus moves on.
    QLineEdit::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        focusNextPrevChild(true);
}

void SettingsLineEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    iconLabel->move(width() - 23, 7);
}
