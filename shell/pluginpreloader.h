#pragma once

#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QPluginLoader;

// Maps the plug-in libraries of the folders into the process on a thread of its own while the
// window is being built: loading a plug-in (its libraries, their relocations and static set-up)
// is the longest single step before the first paint, and the window does not need it until its
// families are added. Only Qt plug-ins are mapped (a library's metadata is read from its file
// first), as the loader itself does; none is instantiated. Each library stays loaded (its entry
// point found) until the preloader goes, so loadPlugins finds it in memory and needs nothing of
// the system's dynamic loader.
//
// A library whose loading never ends (its static set-up hangs) holds the dynamic loader for good:
// nothing more can be loaded in the process. waitFor() then gives up after its time, and the
// window goes on with the libraries that did load; unfinished() names the others.
class PluginPreloader
{
public:
    explicit PluginPreloader(const QStringList& folders);
    // Waits for the thread, unless it was given up.
    ~PluginPreloader();
    PluginPreloader(const PluginPreloader&) = delete;
    PluginPreloader& operator=(const PluginPreloader&) = delete;

    // Returns once every library has been mapped or has failed to map (loadPlugins reports why).
    void wait();
    // As wait(), for at most the given time; false if a library was still loading then. The
    // thread is then left to itself (it cannot be stopped in the dynamic loader).
    bool waitFor(std::chrono::milliseconds limit);
    // The libraries not yet through when waitFor() gave up: the one loading and those after it.
    QStringList unfinished() const;
    bool gaveUp() const { return abandoned; }

private:
    void preload();

    const QStringList folders;
    mutable std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
    QStringList pending; // in load order; the first is the one loading
    std::vector<std::unique_ptr<QPluginLoader>> loaders;
    bool abandoned = false;
    std::thread worker; // last: starts once the rest is ready
};
