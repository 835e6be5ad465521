// Network discovery at scale, over the network rig (real avahi-daemon, python3-zeroconf):
// 256 devices are published from the rig's zeroconf host, then the discovery coordinator is
// started and timed until every device has arrived; then, over a steady stretch of polls, the
// program's CPU time, its threads and the descriptors discovery holds are read, and the client's
// avahi-daemon's CPU time beside them; then every device changes its TXT record and the time
// until every change has reached the listeners is taken.
// Usage: tests/network/rig/netrig.py run -- <tools>/pixavon-bench-netdiscovery [devices=256] [seconds=20]

#include "bonjourdiscovery.h"
#include "bonjourinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <functional>

#include <cstdio>
#include <ctime>

#include <signal.h>
#include <unistd.h>

namespace {
// CPU seconds of a process (user and system) from /proc/<pid>/stat.
double cpuSeconds(const QString& pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = file.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

double ownCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

int descriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

int threads()
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return 0;
}

QString readTrimmed(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
}

// Runs the event loop (blocking in it, so that the program's own CPU time is what discovery
// spends) until done or the time is up, looking every 10 ms and calling sample each time.
bool waitFor(const std::function<bool()>& done, int timeoutMs, const std::function<void()>& sample = {})
{
    QEventLoop loop;
    QTimer check;
    QElapsedTimer timer;
    timer.start();
    bool finished = false;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (sample)
            sample();
        finished = done();
        if (finished || timer.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(10);
    loop.exec();
    return finished;
}

void idle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    waitFor([&] { return timer.elapsed() >= ms; }, ms + 1000);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as it comes, also into a pipe
    const int count = argc > 1 ? atoi(argv[1]) : 256;
    const int seconds = argc > 2 ? atoi(argv[2]) : 20;
    const QString tag = qEnvironmentVariable("NETRIG_TAG");
    if (tag.isEmpty()) {
        fprintf(stderr, "run inside the network rig: tests/network/rig/netrig.py run -- %s\n", argv[0]);
        return 2;
    }
    const QString ready = qEnvironmentVariable("NETRIG_DIR") + QStringLiteral("/bench-many.ready");
    QProcess publisher;
    publisher.setProcessChannelMode(QProcess::ForwardedChannels);
    publisher.start(QStringLiteral("ip"),
                    {"netns", "exec", tag + "-zeroconf", "/usr/bin/python3",
                     QStringLiteral(PIXAVON_SOURCE_DIR "/bench/zeroconf_many.py"), "--address",
                     qEnvironmentVariable("NETRIG_ZEROCONF_ADDR"), "--count", QString::number(count), "--ready", ready});
    QElapsedTimer clock;
    clock.start();
    if (!waitFor([&] { return QFile::exists(ready); }, 120000)) {
        fprintf(stderr, "the publisher did not come up\n");
        return 1;
    }
    printf("%d services published in %.1f s\n", count, clock.elapsed() / 1000.0);
    const QString publisherPid = readTrimmed(ready);
    const QString daemonPid = readTrimmed(qEnvironmentVariable("NETRIG_CLIENT_AVAHI_PID"));

    const int fdsBefore = descriptors();
    const int threadsBefore = threads();
    BonjourDiscovery discovery;
    QSet<QString> arrived;
    QSet<QString> updated;
    QObject::connect(&discovery, &BonjourDiscovery::deviceArrived, [&](const BonjourInfo& info) {
        if (info.deviceName().startsWith(QLatin1String("Bench Unit")))
            arrived.insert(info.deviceName());
    });
    QObject::connect(&discovery, &BonjourDiscovery::deviceUpdated, [&](const BonjourInfo& info) {
        if (info.deviceName().startsWith(QLatin1String("Bench Unit")) && info.releaseVersion() == QLatin1String("1.1"))
            updated.insert(info.deviceName());
    });
    clock.restart();
    discovery.start();
    qint64 browsedMs = -1;
    const bool all = waitFor([&] { return arrived.size() == count; }, 60000, [&] {
        if (browsedMs < 0 && discovery.entryCount() >= count)
            browsedMs = clock.elapsed();
    });
    printf("discovery: %d of %d devices in %.2f s (goal: all within 5 s); all listed by the browse after %.2f s\n",
           int(arrived.size()), count, clock.elapsed() / 1000.0, browsedMs / 1000.0);
    if (!all)
        return 1;

    // Steady state: let the first round of answers settle, then measure over whole polls.
    idle(2 * BonjourDiscovery::kPollIntervalMs);
    int peakFds = 0;
    int peakThreads = 0;
    const double ownStart = ownCpuSeconds();
    const double daemonStart = cpuSeconds(daemonPid);
    clock.restart();
    int ticks = 0;
    waitFor([&] { return clock.elapsed() >= seconds * 1000; }, seconds * 1000 + 1000, [&] {
        // Every 250 ms: reading /proc costs too, and is not discovery's.
        if (++ticks % 25)
            return;
        peakFds = std::max(peakFds, descriptors());
        peakThreads = std::max(peakThreads, threads());
    });
    const double wall = clock.elapsed() / 1000.0;
    printf("steady, %d devices over %.0f s: program %.2f %% of one core, avahi-daemon %.2f %% (goal: program < 2 %%)\n",
           count, wall, 100.0 * (ownCpuSeconds() - ownStart) / wall,
           100.0 * (cpuSeconds(daemonPid) - daemonStart) / wall);
    printf("descriptors for DNS-SD: at most %d (goal: at most 16); threads: at most %d more than before\n",
           peakFds - fdsBefore, peakThreads - threadsBefore);

    // In step: every device changes its TXT record.
    clock.restart();
    ::kill(pid_t(publisherPid.toInt()), SIGUSR1);
    const bool inStep = waitFor([&] { return updated.size() == count; }, 30000);
    printf("TXT changes: %d of %d reached the listeners in %.2f s\n", int(updated.size()), count,
           clock.elapsed() / 1000.0);

    publisher.terminate();
    publisher.waitForFinished(10000);
    return inStep ? 0 : 1;
}
