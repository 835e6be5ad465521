#pragma once

#include "commondialog.h"

// The update sheet: asks first, shows the running update with its percentage, then reports
// success or failure. While updating it offers no button: an update cannot be cancelled.
class FirmwareUpdateDialog : public CommonDialog
{
    Q_OBJECT

public:
    enum UpdateStatus {
        NeedsUpdate = 0,
        Updating = 1,
        Succeeded = 2,
        Failed = 3,
    };

    explicit FirmwareUpdateDialog(QMainWindow* mainWindow);

    // Sets texts and action area for the status; a value outside the four changes nothing.
    void setStatus(UpdateStatus status);
    UpdateStatus status() const { return current; }

    // One short line under the failure's title saying why; empty: the failure text alone.
    // Applies from the next setStatus(Failed) on.
    void setFailureReason(const QString& reason) { failureReason = reason; }
    // While updating: says on the sheet why the window does not close.
    void showCloseRefused();

private:
    UpdateStatus current = NeedsUpdate;
    QString failureReason;
};
