#include "pixavonupdater.h"

#include "progressrange.h"

#include <algorithm>

namespace OVD::Pixavon {

PixavonUpdater::PixavonUpdater(QObject* parent) : QThread(parent) {}

PixavonUpdater::~PixavonUpdater() { wait(); }

void PixavonUpdater::connect(const std::shared_ptr<IPixavon>& newDevice)
{
    wait();
    device = newDevice;
}

void PixavonUpdater::disconnect()
{
    wait();
    device.reset();
}

void PixavonUpdater::setProgressRange(float start, float end)
{
    progressStart = start;
    progressEnd = end;
}

void PixavonUpdater::run()
{
    updating = true;
    // A share of the device for the whole run, whatever happens to the caller's.
    const std::shared_ptr<IPixavon> target = device;
    bool result = false;
    if (target && target->beginStagedProgramming()) {
        // The run owns [progressStart, progressEnd] of what the signal carries.
        const FirmwareUpdate::ProgressRange range =
            FirmwareUpdate::ProgressRange([this](double fraction) { emit progressed(static_cast<float>(fraction)); })
                .step(progressStart, progressEnd - progressStart);
        auto report = [this, range](float fraction) {
            if (fraction < 0.0f)
                emit progressed(-1.0f);
            else
                range.report(std::min(fraction, 1.0f));
        };
        // After a failed part the loaded images stay until the next run replaces them.
        result = target->program(report) && target->endStagedProgramming();
    }
    emit complete(result);
    updating = false;
}

} // namespace OVD::Pixavon
