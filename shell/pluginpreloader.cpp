#include "pluginpreloader.h"

#include "loadwatch.h"
#include "pluginloader.h"

#include <QBuffer>
#include <QImageReader>
#include <QLibrary>
#include <QPluginLoader>

PluginPreloader::PluginPreloader(const QStringList& pluginFolders)
    : folders(pluginFolders), worker([this] { preload(); })
{
}

PluginPreloader::~PluginPreloader()
{
    if (abandoned)
        return; // the thread and the loaders it has stay as they are
    wait();
}

void PluginPreloader::preload()
{
    // Qt's own image format plug-ins first: the window loads them on demand (a picture named
    // without a suffix asks each of them), and once a plug-in library below hangs in its loading
    // nothing more can be loaded, not even those.
    {
        QByteArray probe("\x01\x02\x03\x04");
        QBuffer buffer(&probe);
        buffer.open(QIODevice::ReadOnly);
        QImageReader(&buffer).canRead();
    }
    QStringList paths;
    for (const QString& folder : folders)
        paths += pluginLibraries(folder);
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending = paths;
    }
    for (const QString& path : paths) {
        // The loader reads a library's plug-in metadata from the file first and maps only a Qt
        // plug-in, as loadPlugins' loader does.
        auto loader = std::make_unique<QPluginLoader>(path);
        loader->setLoadHints(loader->loadHints() | QLibrary::PreventUnloadHint);
        bool loaded = false;
        {
            const LoadWatch watch(path);
            loaded = loader->load();
        }
        std::lock_guard<std::mutex> lock(mutex);
        // One that failed is let go: loadPlugins' own loader tries it afresh and says why.
        if (loaded)
            loaders.push_back(std::move(loader));
        pending.removeFirst();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    finishedChanged.notify_all();
}

void PluginPreloader::wait()
{
    if (worker.joinable())
        worker.join();
}

bool PluginPreloader::waitFor(std::chrono::milliseconds limit)
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!finishedChanged.wait_for(lock, limit, [this] { return finished; })) {
            abandoned = true;
            worker.detach();
            return false;
        }
    }
    wait();
    return true;
}

QStringList PluginPreloader::unfinished() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return finished ? QStringList() : pending;
}
