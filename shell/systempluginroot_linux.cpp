#include "pluginloader.h"

// The Linux counterpart of the system-wide "Application Support" folder: shared, read-only
// program data under /usr/lib.
QString systemPluginRoot(const QString& productName)
{
    return QStringLiteral("/usr/lib/orvandella-design/%1/VidadUredozo/PlugIns").arg(productName);
}
