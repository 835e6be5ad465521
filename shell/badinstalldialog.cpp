/*
 * Fills a common dialog with two texts and one button, shows it at once and quits the application
 * when it is closed.
 */
#include "badinstalldialog.h"

#include <QCoreApplication>

BadInstallDialog::BadInstallDialog(QMainWindow* mainWindow, QString title, QString message, QString button)
    : CommonDialog(mainWindow)
{
    showTwoTexts(title, message);
    showOneButton(button);
    connect(this, &CommonDialog::closeClicked, qApp, &QCoreApplication::quit);
    show();
}
