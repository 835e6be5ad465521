/*
 * Builds a one-button sheet whose title and text follow from the outcome; the constructor does all
 * the work.
 */
#include "devicedatanotice.h"

#include <QCoreApplication>

namespace {
// The sheet's texts belong to the kit's dialog for translation, like the update sheet's.
QString dialogText(const char* text)
{
    // The context must be the one the translations are filed under, or the text would stay
    // untranslated.
    return QCoreApplication::translate("CommonDialog", text);
}
} // namespace

DeviceDataNotice::DeviceDataNotice(QMainWindow* mainWindow, Outcome outcome)
    : CommonDialog(mainWindow)
    , result(outcome)
{
    // Closing deletes the object, so it must be created with new, and a pointer kept elsewhere
    // dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    // NeedsDecision has no test of its own and takes the last branch, as would any value added to
    // Outcome later.
    if (result == Outcome::WrittenBack)
        showTwoTexts(dialogText("Your Pixavon's Own Data Was Restored"),
                     dialogText("An earlier update was interrupted. This Pixavon's own data was written back "
                                "from the copy saved on this computer."));
    else if (result == Outcome::NotWrittenBack)
        showTwoTexts(dialogText("Your Pixavon's Own Data Could Not Be Restored"),
                     dialogText("Unplug the Pixavon and plug it in again to try once more. Its data stays saved "
                                "on this computer until then."));
    else
        showTwoTexts(dialogText("Your Pixavon's Own Data Could Not Be Restored"),
                     dialogText("This Pixavon's data changed after an interrupted update, so the copy saved on "
                                "this computer was not written back. To write it anyway, run \"pixavonctl restore-data\"."));
    showOneButton(dialogText("Close"));
    connect(this, &CommonDialog::closeClicked, this, &QWidget::close);
}
