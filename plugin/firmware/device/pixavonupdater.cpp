#include "pixavonupdater.h"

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
        const float start = progressStart, end = progressEnd;
        auto report = [this, start, end](float fraction) {
            if (fraction < 0.0f)
                emit progressed(-1.0f);
            else
                emit progressed(start + (end - start) * std::min(fraction, 1.0f));
        };
        // After a failed part the loaded images stay until the next run replaces them.
        result = target->program(report) && target->endStagedProgramming();
    }
    emit complete(result);
    updating = false;
}

} // namespace OVD::Pixavon
