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

private:
    void watch();

    const QByteArray name;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread watcher; // last: starts once the rest is ready
};
