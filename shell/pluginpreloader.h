#pragma once

#include <QStringList>

#include <thread>

// Maps the plug-in libraries of the folders into the process on a thread of its own while the
// window is being built: loading a plug-in (its libraries, their relocations and static set-up)
// is the longest single step before the first paint, and the window does not need it until its
// families are added. Only Qt plug-ins are mapped (a library's metadata is read from its file
// first), as the loader itself does; none is instantiated. loadPlugins then does everything as
// before and finds each library already in memory. Libraries are mapped to stay (as loaded
// plug-ins are), so nothing is unmapped under the loader.
class PluginPreloader
{
public:
    explicit PluginPreloader(const QStringList& folders);
    // Waits for the thread.
    ~PluginPreloader();
    PluginPreloader(const PluginPreloader&) = delete;
    PluginPreloader& operator=(const PluginPreloader&) = delete;

    // Returns once every library has been mapped or has failed to map (loadPlugins reports why).
    void wait();

private:
    std::thread worker;
};
