#include "alertpanel.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

namespace {
QIcon productIcon()
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/uninstaller/AboutIcon.png"));
    icon.addFile(QStringLiteral(":/uninstaller/AboutIcon@2x.png"));
    return icon;
}
} // namespace

int OVDRunAlertPanel(const QString& title, const QString& message, const QString& defaultButton,
                     const QString& alternateButton, const QString& otherButton)
{
    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(message);
    box.setTextFormat(Qt::PlainText);
    // The headline in bold over a text that keeps a readable width, as an alert panel lays out.
    box.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { font-weight: bold; }"
                                     "QLabel#qt_msgbox_informativelabel { min-width: 320px; }"));
    const QIcon icon = productIcon();
    if (!icon.isNull()) {
        box.setWindowIcon(icon);
        box.setIconPixmap(icon.pixmap(64, 64));
    }

    QPushButton* defaultChoice = box.addButton(defaultButton.isNull() ? QCoreApplication::translate("Uninstaller", "OK") : defaultButton,
                                               QMessageBox::AcceptRole);
    QPushButton* alternateChoice =
        alternateButton.isNull() ? nullptr : box.addButton(alternateButton, QMessageBox::RejectRole);
    QPushButton* otherChoice =
        otherButton.isNull() ? nullptr : box.addButton(otherButton, QMessageBox::DestructiveRole);
    box.setDefaultButton(defaultChoice);
    box.setEscapeButton(alternateChoice ? alternateChoice : defaultChoice);

    // The uninstaller has no other window: bring the alert to the front.
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();

    // Anything but the default button (or the other one) is the alternate answer, so a
    // confirmation that ends some other way never reads as "Yes".
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == defaultChoice)
        return kAlertDefaultReturn;
    if (otherChoice && clicked == otherChoice)
        return kAlertOtherReturn;
    return alternateChoice ? kAlertAlternateReturn : kAlertDefaultReturn;
}
