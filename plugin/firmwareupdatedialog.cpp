#include "firmwareupdatedialog.h"

#include <QCoreApplication>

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
    case Failed:
        if (failureReason.isEmpty())
            showOneText(dialogText("Updating the Pixavon software failed."));
        else
            showTwoTexts(dialogText("Updating the Pixavon software failed."), failureReason);
        showOneButton(dialogText("Close"));
        break;
    default:
        return;
    }
    current = status;
}

void FirmwareUpdateDialog::showCloseRefused()
{
    if (current != Updating)
        return;
    showTwoTexts(dialogText("Updating Your Pixavon..."),
                 dialogText("Pixavon Setup cannot quit while the update is in progress. Please wait until it has "
                            "finished."));
}
