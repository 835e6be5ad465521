#include "pluginloader.h"

#include "appdefaults.h"
#include "family.h"
#include "vidaduredozoplugin.h"
#include "vidaduredozowindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QPluginLoader>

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

int loadPlugins(VidadUredozoWindow* window, const QStringList& folders)
{
    int added = 0;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& file : files) {
            const QString path = file.absoluteFilePath();
            if (!QLibrary::isLibrary(path))
                continue;
            QPluginLoader loader(path);
            // A refused plug-in may already have made objects (families parented to the window)
            // whose code must stay mapped until they are gone: its root object is deleted, the
            // library itself is never taken out of the address space.
            loader.setLoadHints(loader.loadHints() | QLibrary::PreventUnloadHint);
            QObject* root = loader.instance();
            if (!root) {
                loader.unload();
                continue;
            }
            auto* plugin = qobject_cast<VidadUredozoPlugin*>(root);
            if (!plugin || !plugin->initialise(QDir(folder), window)) {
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
