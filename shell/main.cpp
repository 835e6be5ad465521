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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {
// How long the window waits for the plug-in libraries to load before it goes on without the
// rest (a library is named on standard error after 5 s of loading already).
constexpr std::chrono::seconds kPreloadLimit{6};
} // namespace

int main(int argc, char** argv)
{
    bool hungLibrary = false;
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
            // A library that hangs while it loads must not keep the window away: the window goes
            // on with the libraries loaded by then, and names the others.
            QStringList unfinished;
            if (!preloader.waitFor(kPreloadLimit)) {
                unfinished = preloader.unfinished();
                hungLibrary = true;
            }
            loadPlugins(&window, pluginFolders, unfinished);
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
    if (hungLibrary) {
        // A thread is stuck in the dynamic loader and holds it: the ordinary end of the process
        // (its static destructors, the loader's own clean-up) would wait on it for ever.
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
