#pragma once

#include <QDir>
#include <QVector>
#include <QtPlugin>

class Family;
class QMainWindow;

// What a device-family plug-in offers the shell. The plug-in's root object is a QObject that also
// derives from this class and names it in Q_INTERFACES. The order of the virtual functions is
// part of the contract between separately built libraries: append, never reorder.
// The shell maps every plug-in library on a thread of its own while it builds its window, before
// any plug-in is initialised: a library's static initialisers must not make QObjects, pixmaps or
// widgets, nor change the application; that belongs in initialise, which runs on the GUI thread.
// The shell's windows are plain raster windows: widgets that compose with OpenGL (QOpenGLWidget,
// QQuickWidget) cannot be shown in them.
class VidadUredozoPlugin
{
public:
    // pluginDir: the folder the library was found in (for the plug-in's own data files).
    // mainWindow: the parent for the plug-in's windows and dialogs. False: unload me.
    virtual bool initialise(QDir pluginDir, QMainWindow* mainWindow) = 0;
    // Read once, right after a successful initialise.
    virtual const QVector<Family*>& families() const = 0;

protected:
    // Not virtual: the vtable holds the two functions above only. Protected, so the interface
    // cannot be deleted through (the root object is a QObject and is deleted as one).
    ~VidadUredozoPlugin() = default;
};

#define VidadUredozoPlugin_iid "com.orvandelladesign.VidadUredozo.VidadUredozoPlugin/1.0"
Q_DECLARE_INTERFACE(VidadUredozoPlugin, VidadUredozoPlugin_iid)
