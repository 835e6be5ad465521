#include "pluginpreloader.h"

#include "loadwatch.h"
#include "pluginloader.h"

#include <QLibrary>
#include <QPluginLoader>

namespace {

void preload(const QStringList& folders)
{
    for (const QString& folder : folders) {
        for (const QString& path : pluginLibraries(folder)) {
            // The loader reads a library's plug-in metadata from the file first and maps only a
            // Qt plug-in, as loadPlugins' loader does.
            QPluginLoader loader(path);
            loader.setLoadHints(loader.loadHints() | QLibrary::PreventUnloadHint);
            const LoadWatch watch(path);
            // Loaded and let go at once: the library stays mapped (it may not be unloaded), and
            // the loader that instantiates it later owns its load as it always did.
            if (loader.load())
                loader.unload();
        }
    }
}

} // namespace

PluginPreloader::PluginPreloader(const QStringList& folders) : worker([folders] { preload(folders); }) {}

PluginPreloader::~PluginPreloader()
{
    wait();
}

void PluginPreloader::wait()
{
    if (worker.joinable())
        worker.join();
}
