#pragma once

#include "commondialog.h"

// The sheet that tells the user a Pixavon's own data, saved on this computer before an update
// was interrupted, went back to the device when it arrived, or could not and what to do.
// Closes with its button (or Return or Escape) and deletes itself.
class DeviceDataNotice : public CommonDialog
{
    Q_OBJECT

public:
    DeviceDataNotice(QMainWindow* mainWindow, bool writtenBack);

    bool writtenBack() const { return written; }

private:
    bool written;
};
