#pragma once
// The update worker: one staged programming run (begin, program, end) on its own thread,
// reporting progress and the outcome as signals (queued to receivers on other threads).

#include "ipixavon.h"

#include <QThread>

#include <atomic>
#include <memory>

namespace OVD::Pixavon {

class PixavonUpdater : public QThread {
    Q_OBJECT

public:
    explicit PixavonUpdater(QObject* parent = nullptr);
    // Waits for a running run to finish.
    ~PixavonUpdater() override;

    // Both wait until a running run has finished before changing the device.
    void connect(const std::shared_ptr<IPixavon>& device);
    void disconnect();

    bool isUpdating() const { return updating.load(); }
    // The range a run's progress is mapped into (default 0 to 1).
    void setProgressRange(float start, float end);

signals:
    void progressed(float fraction);
    void complete(bool ok);

protected:
    void run() override;

private:
    std::shared_ptr<IPixavon> device;
    std::atomic<bool> updating{false};
    float progressStart = 0.0f;
    float progressEnd = 1.0f;
};

} // namespace OVD::Pixavon
