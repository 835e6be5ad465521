#include "pixavonplugin.h"

#include "pixavonfamily.h"

PixavonPlugin::PixavonPlugin() = default;

PixavonPlugin::~PixavonPlugin() = default;

bool PixavonPlugin::initialise(QDir, QMainWindow* mainWindow)
{
    familyList.append(new PixavonFamily(mainWindow));
    return true;
}

void PixavonPlugin::destroy()
{
}

const QVector<Family*>& PixavonPlugin::families() const
{
    return familyList;
}
