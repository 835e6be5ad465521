#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// A plug-in that hangs in its loading or initialisation would leave no window and no word: while
// one of these lives longer than a few seconds, the library it names is named on standard error.
class LoadWatch
{
public:
    explicit LoadWatch(const QString& path);
    ~LoadWatch();
    LoadWatch(const LoadWatch&) = delete;
    LoadWatch& operator=(const LoadWatch&) = delete;

    // From a crash signal's handler (async-signal-safe): names on standard error every library
    // being loaded or initialised now, so a crash in one says whose it was.
    static void nameLibrariesAtCrash(int signal);

private:
    void watch();

    const QByteArray name;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int slot = -1; // where the name is kept for the crash handler, or -1
    std::thread watcher; // last: starts once the rest is ready
};
