#pragma once

#include <QString>

// Return values of OVDRunAlertPanel, by the button that ended the alert.
constexpr int kAlertDefaultReturn = 1;
constexpr int kAlertAlternateReturn = 0;
constexpr int kAlertOtherReturn = -1;

// A modal alert in front of everything else: the title as its headline, the message as the
// informative text below it, and up to three buttons (a null title leaves that button out; the
// default button is "OK" when none is named). Escape or closing the window answers with the
// alternate button, or with the only one there is. Needs a QApplication.
int OVDRunAlertPanel(const QString& title, const QString& message, const QString& defaultButton,
                     const QString& alternateButton, const QString& otherButton);
