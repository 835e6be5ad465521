#include "loadwatch.h"

#include <QDir>

#include <chrono>

namespace {
constexpr std::chrono::seconds kSlowLoad{5};
} // namespace

LoadWatch::LoadWatch(const QString& path)
    : name(QDir::toNativeSeparators(path).toLocal8Bit()), watcher([this] { watch(); })
{
}

LoadWatch::~LoadWatch()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    done.notify_one();
    watcher.join();
}

void LoadWatch::watch()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!done.wait_for(lock, kSlowLoad, [this] { return finished; })) {
        qWarning("Plug-in %s is still loading after %lld s.", name.constData(),
                 static_cast<long long>(kSlowLoad.count()));
    }
}
