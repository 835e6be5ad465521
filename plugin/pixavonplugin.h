#pragma once

#include "vidaduredozoplugin.h"

#include <QObject>

// The plug-in's root object: makes the Pixavon family.
class PixavonPlugin : public QObject, public VidadUredozoPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.orvandelladesign.VidadUredozo.PixavonPlugin" FILE "pixavonplugin.json")
    Q_INTERFACES(VidadUredozoPlugin)

public:
    PixavonPlugin();
    // Frees the vector only: the families belong to the main window.
    ~PixavonPlugin() override;

    bool initialise(QDir pluginDir, QMainWindow* mainWindow) override;
    // Does nothing; the shell never calls it.
    virtual void destroy();
    const QVector<Family*>& families() const override;

private:
    QVector<Family*> familyList;
};
