// The longest stall of the GUI thread while the real window, with the real plug-in loaded by the
// shell's loader, meets simulated Pixavons at full-speed timing: a 1 ms timer on the GUI thread
// records the largest gap between its ticks, phase by phase: a device arriving, a device whose
// processor is silent arriving, a full update, and the end of the update (the sheet closed and
// the device read again). Each stall is printed in milliseconds and as a ratio to one frame at
// 60 Hz (16 ms), the goal.
// Usage (from the bench bundle, under a display or xvfb-run): pixavon-bench-stall [runs=1]

#include "appdefaults.h"
#include "launcherpushbutton.h"
#include "pluginloader.h"
#include "simulatedbus.h"
#include "simulatorpresets.h"
#include "vidaduredozowindow.h"
#include "visibledeviceswidget.h"

#include "median.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLibrary>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using OVD::Sim::SimulatedBus;
using OVD::Sim::SimulatedPixavon;
using OVD::Sim::SimulatorPresets;

namespace {

const char kInstallSymbol[] = "_ZN3OVD3Sim12SimulatedBus7installESt10shared_ptrIS1_E";
constexpr double kFrameMs = 16.0;

// The plug-in carries its own copy of the simulator: the bus goes to that copy.
bool installInPlugin(const std::shared_ptr<SimulatedBus>& bus)
{
    QLibrary library(pluginRootFolder() + QStringLiteral("/Pixavon/libPixavonSetupPlugin.so"));
    auto install = reinterpret_cast<void (*)(std::shared_ptr<SimulatedBus>)>(library.resolve(kInstallSymbol));
    if (!install)
        return false;
    install(bus);
    return true;
}

// Ticks every millisecond on the GUI thread and keeps the largest gap since the last reset.
class StallProbe : public QObject
{
public:
    StallProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        connect(&timer, &QTimer::timeout, this, &StallProbe::tick);
        clock.start();
        timer.start();
    }
    void reset()
    {
        last = clock.nsecsElapsed();
        largest = 0;
    }
    double largestMs()
    {
        tick(); // a stall that has not ended in a tick yet counts up to now
        return largest / 1.0e6;
    }

private:
    void tick()
    {
        const qint64 now = clock.nsecsElapsed();
        largest = std::max(largest, now - last);
        last = now;
    }

    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 largest = 0;
};

// Runs the event loop until the condition holds (checked every 5 ms) or the time is up.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QWidget* openSheet(VidadUredozoWindow& window)
{
    for (QWidget* child : window.findChildren<QWidget*>()) {
        if (child->inherits("FirmwareUpdateDialog") && child->isVisible())
            return child;
    }
    return nullptr;
}

QString sheetTitle(QWidget* sheet)
{
    if (!sheet)
        return QString();
    for (QLabel* label : sheet->findChildren<QLabel*>()) {
        if (label->isVisibleTo(sheet) && !label->text().isEmpty())
            return label->text();
    }
    return QString();
}

bool clickSheetButton(QWidget* sheet, const QString& text)
{
    if (!sheet)
        return false;
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
        if (button->isVisibleTo(sheet) && button->text() == text) {
            button->click();
            return true;
        }
    }
    return false;
}

// The launcher shows the device with its final answers (not a placeholder while they come).
bool showsDevice(VidadUredozoWindow& window, const QString& version, bool updateAvailable)
{
    VisibleDevicesWidget* launcher = window.getLauncher();
    return launcher->getPages()->currentIndex() == launcher->getFirmwarePage() &&
           launcher->getCurrentFirmwareLabel()->text() == version &&
           launcher->getFirmwareStatusLabel()->text() ==
               (updateAvailable ? QLatin1String("Software update available.") : QLatin1String("Software is up to date.")) &&
           launcher->getUpdateButton()->isVisibleTo(launcher) == updateAvailable;
}

bool showsNoDevice(VidadUredozoWindow& window)
{
    VisibleDevicesWidget* launcher = window.getLauncher();
    return launcher->getPages()->currentIndex() == launcher->getNoDevicePage();
}

// Full-speed timing, with the processor running from the moment the device arrives (as for a
// device that was attached before the program started), so that its mailbox is asked.
std::shared_ptr<SimulatedPixavon> makePixavon(SimulatorPresets::Firmware firmware, int index)
{
    auto pixavon = SimulatorPresets::makePixavon(firmware, SimulatorPresets::presetUuid(index), 1.0);
    SimulatedPixavon::Timing timing = pixavon->timing();
    timing.cpuBootMs = 0;
    pixavon->setTiming(timing);
    return pixavon;
}

} // namespace

int main(int argc, char** argv)
{
    qunsetenv("PIXAVON_SIMULATOR");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    AppDefaults::loadResources();

    std::map<std::string, std::vector<double>> stalls;
    const char* phases[] = {"device arrives", "device with a silent processor arrives", "full update", "end of the update"};
    bool ok = true;
    for (int run = 0; run < runs && ok; ++run) {
        auto bus = std::make_shared<SimulatedBus>();
        // Built before the window, so that making them is not part of any phase.
        auto older = makePixavon(SimulatorPresets::Firmware::Older, 0);
        auto silent = makePixavon(SimulatorPresets::Firmware::Older, 1);
        silent->setCpuMode(SimulatedPixavon::CpuMode::Silent);
        auto window = std::make_unique<VidadUredozoWindow>();
        if (loadPlugins(window.get(), getPluginDirectories()) != 1 || !installInPlugin(bus)) {
            std::fprintf(stderr, "the plug-in did not load from %s\n", qPrintable(pluginRootFolder()));
            return 1;
        }
        window->show();
        if (!waitFor([&] { return window->isStarted() && window->windowHandle() && window->windowHandle()->isExposed(); },
                     10000)) {
            std::fprintf(stderr, "the window did not start\n");
            return 1;
        }
        StallProbe probe;
        auto phase = [&](const char* name, const std::function<void()>& action, const std::function<bool()>& done,
                         int timeoutMs) {
            if (!ok)
                return;
            waitFor([] { return false; }, 200); // settle
            probe.reset();
            action();
            if (!waitFor(done, timeoutMs)) {
                std::fprintf(stderr, "phase \"%s\" did not finish\n", name);
                ok = false;
                return;
            }
            stalls[name].push_back(probe.largestMs());
        };

        phase(phases[0], [&] { bus->plug(older); },
              [&] { return showsDevice(*window, QStringLiteral("Version 1.1"), true); }, 30000);
        if (ok) {
            bus->unplug(older);
            waitFor([&] { return showsNoDevice(*window); }, 10000);
        }
        phase(phases[1], [&] { bus->plug(silent); },
              [&] { return showsDevice(*window, QStringLiteral("Version 1.1"), true); }, 60000);
        if (ok) {
            bus->unplug(silent);
            waitFor([&] { return showsNoDevice(*window); }, 10000);
            bus->plug(older);
            ok = waitFor([&] { return showsDevice(*window, QStringLiteral("Version 1.1"), true); }, 30000);
        }
        phase(phases[2], [&] { window->getLauncher()->getUpdateButton()->click(); },
              [&] { return sheetTitle(openSheet(*window)) == QLatin1String("Software Update is Complete"); }, 600000);
        phase(phases[3], [&] { clickSheetButton(openSheet(*window), QStringLiteral("Close")); },
              [&] { return !openSheet(*window) && showsDevice(*window, QStringLiteral("Version 1.2"), false); }, 30000);

        window.reset();
        bus->unplugAll();
        QCoreApplication::processEvents();
        installInPlugin(nullptr);
    }
    if (!ok)
        return 1;

    std::printf("Longest GUI-thread stall, real window and plug-in over the simulated bus at full speed\n");
    std::printf("(1 ms timer on the GUI thread; median of %d run%s; goal at most %.0f ms)\n", runs, runs == 1 ? "" : "s",
                kFrameMs);
    for (const char* name : phases) {
        const double median = Bench::median(stalls[name]);
        std::printf("  %-40s: %9.1f ms  ratio to 16 ms: %7.2f\n", name, median, median / kFrameMs);
    }
    return 0;
}
