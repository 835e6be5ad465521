/*
 * Times one library load from a second thread, which sleeps on a condition variable until the
 * destructor sets finished or five seconds pass, and warns at most once. Meanwhile the name sits
 * in a static table of four slots shared by all instances, where the crash handler finds it
 * without taking a lock or allocating.
 */
#include "loadwatch.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include <unistd.h>

#include <chrono>

namespace {
constexpr std::chrono::seconds kSlowLoad{5};

// The names of the libraries loading now, in a form a signal handler may read: a slot is taken
// by setting its state from 0 to 1 and given back with 0; its name is written before the state.
struct CrashSlot {
    // 0 is free, 2 is claimed with its name still being written, 1 is readable by the handler.
    std::atomic<int> state{0};
    char name[1024];
};
CrashSlot s_slots[4];

int takeSlot(const QByteArray& name)
{
    for (int i = 0; i < int(std::size(s_slots)); ++i) {
        int expected = 0;
        if (s_slots[i].state.compare_exchange_strong(expected, 2)) {
            const size_t length = std::min(sizeof(s_slots[i].name) - 1, size_t(name.size()));
            std::memcpy(s_slots[i].name, name.constData(), length);
            s_slots[i].name[length] = '\0';
            s_slots[i].state.store(1);
            return i;
        }
    }
    // All four are taken: the load is still timed, but a crash does not name it.
    return -1;
}

void writeText(const char* text)
{
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}
} // namespace

LoadWatch::LoadWatch(const QString& path)
    : name(QDir::toNativeSeparators(path).toLocal8Bit()), slot(takeSlot(name)), watcher([this] { watch(); })
{
}

LoadWatch::~LoadWatch()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex; otherwise the watcher could test it, miss the notification and
        // sleep out its time.
        finished = true;
    }
    done.notify_one();
    watcher.join();
    if (slot >= 0)
        s_slots[slot].state.store(0);
}

void LoadWatch::nameLibrariesAtCrash(int signal)
{
    // Digits are filled in from the end: signal 11 stores 11 % 10 = 1, then 1 again, and number +
    // at points to "11".
    char number[12];
    int at = int(sizeof(number)) - 1;
    number[at] = '\0';
    unsigned value = unsigned(signal);
    do {
        number[--at] = char('0' + value % 10);
        value /= 10;
    } while (value && at > 0);
    for (CrashSlot& slot : s_slots) {
        if (slot.state.load() != 1)
            continue;
        writeText("Plug-in ");
        writeText(slot.name);
        writeText(" crashed while loading or initialising (signal ");
        writeText(number + at);
        writeText(").\n");
    }
}

void LoadWatch::watch()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!done.wait_for(lock, kSlowLoad, [this] { return finished; })) {
        qWarning("Plug-in %s is still loading after %lld s.", name.constData(),
                 static_cast<long long>(kSlowLoad.count()));
    }
}
