#pragma once

#include "commondialog.h"

// The notice over the empty launcher when no plug-in offered a device family. Its one button
// ends the program.
class BadInstallDialog : public CommonDialog
{
    Q_OBJECT

public:
    BadInstallDialog(QMainWindow* mainWindow, QString title, QString message, QString button);
};
