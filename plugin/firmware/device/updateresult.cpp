/*
 * Turns the reason an update ended into the sentences shown to the user. A constant table pairs a
 * reason with its key, text, advice and repeat flag; one function finds the row, the other builds
 * on it to fill in the detail. The texts stay plain English here, since QT_TRANSLATE_NOOP only
 * marks them for extraction and leaves translating to whoever shows them. Nothing is changed after
 * start-up, so both functions can be called in any order and from any thread.
 */
#include "updateresult.h"

#include <QtGlobal>

namespace OVD::Pixavon::FirmwareUpdate {

namespace {

// The window translates these in the context "CommonDialog", like the rest of its sheet.
const UpdateReasonText kReasons[] = {
    {UpdateFailure::None, "done", QT_TRANSLATE_NOOP("CommonDialog", "The update is complete."), "", false},
    {UpdateFailure::Unplugged, "unplugged",
     QT_TRANSLATE_NOOP("CommonDialog", "The Pixavon was unplugged during the update."),
     QT_TRANSLATE_NOOP("CommonDialog", "Plug it in again and run the update again."), false},
    {UpdateFailure::NotResponding, "not responding", QT_TRANSLATE_NOOP("CommonDialog", "The Pixavon stopped responding."),
     QT_TRANSLATE_NOOP("CommonDialog", "Unplug it, plug it in again and run the update again."), false},
    {UpdateFailure::PackageDamaged, "package damaged",
     QT_TRANSLATE_NOOP("CommonDialog", "The firmware package is damaged."),
     QT_TRANSLATE_NOOP("CommonDialog", "Please reinstall Pixavon Setup."), true},
    {UpdateFailure::ImageRefused, "image refused",
     QT_TRANSLATE_NOOP("CommonDialog", "A firmware image in the package does not fit this Pixavon."),
     QT_TRANSLATE_NOOP("CommonDialog", "Please install the Pixavon Setup release made for this Pixavon."), true},
    {UpdateFailure::Cancelled, "cancelled", QT_TRANSLATE_NOOP("CommonDialog", "The update was stopped at a safe point."),
     QT_TRANSLATE_NOOP("CommonDialog", "The update is offered again."), false},
    {UpdateFailure::VerifyFailed, "verify failed",
     QT_TRANSLATE_NOOP("CommonDialog", "The firmware read back from the Pixavon did not match."),
     QT_TRANSLATE_NOOP("CommonDialog", "Unplug it, plug it in again and run the update again."), false},
    {UpdateFailure::DeviceBusy, "device busy", QT_TRANSLATE_NOOP("CommonDialog", "The Pixavon is busy."),
     QT_TRANSLATE_NOOP("CommonDialog", "Unplug it and plug it in again."), false},
    {UpdateFailure::CopyNotKept, "data not saved",
     QT_TRANSLATE_NOOP("CommonDialog", "The Pixavon's own data could not be saved on this computer first."),
     QT_TRANSLATE_NOOP("CommonDialog", "Make room on this computer's disk and run the update again."), false},
    {UpdateFailure::KeptDataDiffers, "kept data differs",
     QT_TRANSLATE_NOOP("CommonDialog", "The Pixavon's data saved on this computer differs from what it now holds."),
     QT_TRANSLATE_NOOP("CommonDialog", "To write the copy back anyway, run \"pixavonctl restore-data\"."), true},
    {UpdateFailure::KeptCopyUnusable, "kept copy unusable",
     QT_TRANSLATE_NOOP("CommonDialog", "The Pixavon's data saved on this computer is damaged."),
     QT_TRANSLATE_NOOP("CommonDialog", "To set the copy aside, run \"pixavonctl restore-data\"."), true},
    {UpdateFailure::InUse, "busy", QT_TRANSLATE_NOOP("CommonDialog", "The Pixavon is being updated by %1."),
     QT_TRANSLATE_NOOP("CommonDialog", "Wait until that update has finished."), false},
    {UpdateFailure::DataNotRestored, "data not written back",
     QT_TRANSLATE_NOOP("CommonDialog",
                       "The Pixavon's own data kept on this computer could not be written back (%1)."),
     QT_TRANSLATE_NOOP("CommonDialog", "Unplug it, plug it in again and run the update again."), false},
};

} // namespace

// The returned reference points into the static table, so it stays valid for the whole run and
// callers need not copy the row.
const UpdateReasonText& ReasonText(UpdateFailure reason)
{
    // Rows are matched by their reason field, not by position, so the table need not follow the
    // order of the enum; if two rows had the same reason, the first would win.
    for (const UpdateReasonText& row : kReasons) {
        if (row.reason == reason)
            return row;
    }
    // Reached only for a reason without a row, which gets the texts of whichever row stands first;
    // a new UpdateFailure value therefore needs its own row.
    return kReasons[0];
}

// Gives the English sentence without the advice. For DataNotRestored with the detail "The Pixavon
// is busy." it ends in "could not be written back (The Pixavon is busy.)."
std::string ResultText(const UpdateResult& result)
{
    // A copy, because the replacement below must not touch the shared table.
    std::string text = ReasonText(result.reason).text;
    const std::string::size_type at = text.find("%1");
    // Texts without the marker ignore the detail. Only the first marker is replaced, the detail
    // goes in as it stands, and an empty one simply removes the marker.
    if (at != std::string::npos)
        text.replace(at, 2, result.detail);
    return text;
}

} // namespace OVD::Pixavon::FirmwareUpdate
