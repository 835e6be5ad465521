#include "pixavonplugin.h"

#include "pixavonfamily.h"

#include <algorithm>

PixavonPlugin::PixavonPlugin() = default;

PixavonPlugin::~PixavonPlugin() = default;

bool PixavonPlugin::initialise(QDir, QMainWindow* mainWindow)
{
    auto* family = new PixavonFamily(mainWindow);
    // A family goes with its window; a later window (the root object lives as long as the
    // library) must not be handed a family that no longer exists.
    // Compared by address only: by the time destroyed() is emitted the object is no Family.
    const void* address = family;
    connect(family, &QObject::destroyed, this, [this, address]() {
        familyList.erase(std::remove_if(familyList.begin(), familyList.end(),
                                        [address](Family* f) { return static_cast<const void*>(f) == address; }),
                         familyList.end());
    });
    familyList.append(family);
    return true;
}

void PixavonPlugin::destroy()
{
}

const QVector<Family*>& PixavonPlugin::families() const
{
    return familyList;
}
