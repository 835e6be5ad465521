// Loaded into a Qt program with LD_PRELOAD by the start-up benchmark: when the program's first
// window is exposed, it writes the monotonic time in nanoseconds to the file named by
// PIXAVON_BENCH_FIRST_EXPOSE and asks the program to quit.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

class FirstExposeFilter : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!seen && event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed()) {
                seen = true;
                timespec now {};
                clock_gettime(CLOCK_MONOTONIC, &now);
                if (FILE* file = std::fopen(std::getenv("PIXAVON_BENCH_FIRST_EXPOSE"), "w")) {
                    std::fprintf(file, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                    std::fclose(file);
                }
                QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    bool seen = false;
};

void installFilter()
{
    if (!std::getenv("PIXAVON_BENCH_FIRST_EXPOSE"))
        return;
    QCoreApplication::instance()->installEventFilter(new FirstExposeFilter());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installFilter)
