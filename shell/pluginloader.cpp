#include "pluginloader.h"

#include "appdefaults.h"
#include "family.h"
#include "loadwatch.h"
#include "vidaduredozoplugin.h"
#include "vidaduredozowindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QPluginLoader>

namespace {

void reportRejected(const QString& path, const QString& why)
{
    qWarning("Plug-in %s was not loaded: %s", qPrintable(QDir::toNativeSeparators(path)), qPrintable(why));
}

} // namespace

QString pluginRootFolder()
{
    if (AppDefaults::s_pluginIsInsideBundle)
        return QCoreApplication::applicationDirPath() + QStringLiteral("/../PlugIns/VidadUredozo");
    return systemPluginRoot(AppDefaults::s_productName);
}

QStringList getPluginDirectories()
{
    return getPluginDirectories(pluginRootFolder());
}

QStringList getPluginDirectories(const QString& root)
{
    QStringList folders;
    const QDir rootDir(root);
    if (!rootDir.exists())
        return folders;
    const QFileInfoList entries =
        rootDir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries)
        folders.append(entry.absoluteFilePath());
    return folders;
}

QStringList pluginLibraries(const QString& folder)
{
    QStringList paths;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files) {
        const QString path = file.absoluteFilePath();
        if (QLibrary::isLibrary(path))
            paths.append(path);
    }
    return paths;
}

int loadPlugins(VidadUredozoWindow* window, const QStringList& folders, const QStringList& skipped)
{
    int added = 0;
    for (const QString& folder : folders) {
        for (const QString& path : pluginLibraries(folder)) {
            if (skipped.contains(path)) {
                // The system's dynamic loader is held by the library that never finished loading:
                // no other library can be loaded in this process.
                reportRejected(path, path == skipped.constFirst()
                                         ? QStringLiteral("it never finished loading")
                                         : QStringLiteral("%1 never finished loading")
                                               .arg(QDir::toNativeSeparators(skipped.constFirst())));
                continue;
            }
            QPluginLoader loader(path);
            // A refused plug-in may already have made objects (families parented to the window)
            // whose code must stay mapped until they are gone: its root object is deleted, the
            // library itself is never taken out of the address space.
            loader.setLoadHints(loader.loadHints() | QLibrary::PreventUnloadHint);
            bool initialised = false;
            QObject* root = nullptr;
            VidadUredozoPlugin* plugin = nullptr;
            {
                const LoadWatch watch(path);
                root = loader.instance();
                plugin = qobject_cast<VidadUredozoPlugin*>(root);
                initialised = plugin && plugin->initialise(QDir(folder), window);
            }
            // What went wrong is named: the only other trace would be a "Bad Install" notice.
            if (!root)
                reportRejected(path, loader.errorString());
            else if (!plugin)
                reportRejected(path, QStringLiteral("it does not implement " VidadUredozoPlugin_iid));
            else if (!initialised)
                reportRejected(path, QStringLiteral("it refused to initialise"));
            if (!initialised) {
                loader.unload();
                continue;
            }
            // The library stays loaded for the rest of the run; the loader object goes.
            const QVector<Family*> families = plugin->families();
            for (Family* family : families) {
                if (!family)
                    continue;
                window->addFamily(family);
                ++added;
            }
        }
    }
    return added;
}
