#pragma once

#include "commondialog.h"

// The sheet that tells the user a Pixavon's own data, saved on this computer before an update
// was interrupted, went back to the device when it arrived, or could not and what to do: try
// again, or (when the device holds what no interrupted update leaves) decide for themselves.
// Closes with its button (or Return or Escape) and deletes itself.
class DeviceDataNotice : public CommonDialog
{
    Q_OBJECT

public:
    enum class Outcome { WrittenBack, NotWrittenBack, NeedsDecision };
    DeviceDataNotice(QMainWindow* mainWindow, Outcome outcome);

    bool writtenBack() const { return result == Outcome::WrittenBack; }
    Outcome outcome() const { return result; }

private:
    Outcome result;
};
