#pragma once

#include <QString>
#include <QStringList>

class VidadUredozoWindow;

// The system-wide plug-in root for a product (%1 in the platform's pattern).
QString systemPluginRoot(const QString& productName);
// The root the shell searches: inside the bundle (<application folder>/../PlugIns/VidadUredozo)
// when the settings say so, else the system-wide root of the product.
QString pluginRootFolder();
// Every non-hidden immediate sub-folder of the root, by name ignoring case, as absolute paths;
// empty when the root does not exist. Libraries lying in the root itself are not plug-ins.
QStringList getPluginDirectories();
QStringList getPluginDirectories(const QString& root);
// The shared libraries lying in a plug-in folder, by name ignoring case, as absolute paths.
QStringList pluginLibraries(const QString& folder);
// Loads every shared library in the folders, keeps those that implement the plug-in interface
// and accept initialisation, and adds their families to the window in order. Returns how many
// families were added. Rejected libraries are unloaded and skipped; each is named on standard
// error with the reason, and one that takes long to load is named while it loads. The libraries
// in skipped (a preloader's unfinished ones: the first still loading, the others waiting behind
// it) are not touched, only named.
int loadPlugins(VidadUredozoWindow* window, const QStringList& folders, const QStringList& skipped = QStringList());
