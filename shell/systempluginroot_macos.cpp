/*
 * Builds a product's machine-wide plug-in path for macOS, without touching the disk.
 */
#include "pluginloader.h"

QString systemPluginRoot(const QString& productName)
{
    return QStringLiteral("/Library/Application Support/Orvandella Design/%1/VidadUredozo/PlugIns")
        .arg(productName);
}
