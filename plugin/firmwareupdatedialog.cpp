#include "firmwareupdatedialog.h"

#include <QCoreApplication>
#include <QStringList>

namespace {
// The sheet's texts belong to the kit's dialog for translation.
QString dialogText(const char* text)
{
    return QCoreApplication::translate("CommonDialog", text);
}
} // namespace

FirmwareUpdateDialog::FirmwareUpdateDialog(QMainWindow* mainWindow)
    : CommonDialog(mainWindow)
{
    // The object name stays the kit's: the sheet's translucent layer is styled by it.
}

void FirmwareUpdateDialog::setStatus(UpdateStatus status)
{
    switch (status) {
    case NeedsUpdate:
        showTwoTexts(dialogText("Your Pixavon Needs a Software Update"),
                     dialogText("Updating to the latest software only takes a few minutes and ensures you "
                        "have the latest features."));
        showTwoButtons(dialogText("Cancel"), dialogText("Update"));
        break;
    case Updating:
        showTwoTexts(dialogText("Updating Your Pixavon..."),
                     dialogText("Do not unplug this Pixavon while the update is in progress."));
        showProgressBar();
        setProgress(0); // the bar starts empty with "0%", not with a blank label
        break;
    case Succeeded:
        showTwoTexts(dialogText("Software Update is Complete"),
                     dialogText("Your Pixavon has been updated to the latest software and is ready to use."));
        showOneButton(dialogText("Close"));
        break;
    case Failed: {
        QStringList lines;
        for (const QString& line : {failureReason, failureAdvice}) {
            if (!line.isEmpty())
                lines << line;
        }
        if (lines.isEmpty())
            showOneText(dialogText("Updating the Pixavon software failed."));
        else
            showTwoTexts(dialogText("Updating the Pixavon software failed."), lines.join(QLatin1Char(' ')));
        showOneButton(dialogText("Close"));
        break;
    }
    default:
        return;
    }
    current = status;
}

void FirmwareUpdateDialog::showUpdatingNotice(const QString& notice)
{
    if (current != Updating)
        return;
    // The warning stays for the whole write; the notice goes beside it.
    showTwoTexts(dialogText("Updating Your Pixavon..."),
                 dialogText("Do not unplug this Pixavon while the update is in progress.") + QLatin1Char(' ') + notice);
}

void FirmwareUpdateDialog::showCloseRefused()
{
    showUpdatingNotice(dialogText("Pixavon Setup cannot quit while the update is in progress."));
}

void FirmwareUpdateDialog::showStopping()
{
    showUpdatingNotice(dialogText("Pixavon Setup is stopping the update at the next safe point and then quits."));
}
