#include "appdefaults.h"
#include "applicationfonts.h"
#include "badinstalldialog.h"
#include "disableappnapinscope.h"
#include "pluginloader.h"
#include "pluginpreloader.h"
#include "productsettings.h"
#include "singleapplication.h"
#include "vidaduredozowindow.h"

#include <QCoreApplication>

#include <thread>

int main(int argc, char** argv)
{
    DisableAppNapInScope appNap;
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Nothing here draws with OpenGL: plain raster windows spare the first window the loading and
    // set-up of the system's GL stack (under X, Mesa and its compiler: most of the time to it).
    QApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    AppDefaults::loadResources();
    const QString uniqueId = QString::fromLatin1(kAppUuid) + AppDefaults::s_appName;

    int result = 0;
    {
        SingleApplication app(argc, argv, uniqueId);
        // The plug-ins take the product settings from here instead of reading the file again.
        ProductSettings::publish(AppDefaults::s_productSettings);
        // The window's faces (and with them the system's font list) are read meanwhile.
        std::thread fonts(&ApplicationFonts::add);
        const QStringList pluginFolders = getPluginDirectories();
        PluginPreloader preloader(pluginFolders);
        {
            VidadUredozoWindow window;
            app.setWindow(&window);
            preloader.wait();
            loadPlugins(&window, pluginFolders);
            if (window.getFamilies().isEmpty()) {
                // Shown over the empty launcher; its button ends the event loop. A child of the
                // window, so it goes with it.
                new BadInstallDialog(&window, QCoreApplication::translate("main", "Bad Install"),
                                     QCoreApplication::translate(
                                         "main", "Your software installation has become corrupted "
                                                 "and is missing some components."),
                                     QCoreApplication::translate("main", "Close"));
            }
            window.show();
            result = app.exec();
            app.setWindow(nullptr);
        }
        fonts.join();
    }
    return result;
}
