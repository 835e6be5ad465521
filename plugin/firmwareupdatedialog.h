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

    // Under the failure's title: why, and what to do next; both empty: the failure text alone.
    // Applies from the next setStatus(Failed) on.
    void setFailureReason(const QString& reason, const QString& advice = QString())
    {
        failureReason = reason;
        failureAdvice = advice;
    }
    // While updating, beside the "do not unplug" line: why the window does not close.
    void showCloseRefused();
    // While updating, beside the "do not unplug" line: the program was asked to end, and ends
    // once the write has reached a safe point.
    void showStopping();

private:
    void showUpdatingNotice(const QString& notice);

    UpdateStatus current = NeedsUpdate;
    QString failureReason;
    QString failureAdvice;
};
