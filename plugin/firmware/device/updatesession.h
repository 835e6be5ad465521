#pragma once
// One firmware update of one device, as every program that writes firmware runs it (the
// window's update flow and pixavonctl): on a thread of its own it takes the device's update
// lock, keeps the machine from sleeping or shutting down (DisableAppNapInScope, write reason),
// writes back the device's own data that an interrupted stamp left on this computer, programs
// every out-of-date part (begin, program, end), and ends with one result that says why it
// failed. A stop asked for from any thread is taken at the engine's next safe point.
//
// Progress comes as UpdateProgress reports (fraction of the whole, phase, part) and the end as
// the result, both as signals from the session's thread (queued to receivers elsewhere).

#include "ipixavon.h"
#include "updateprogress.h"
#include "updateresult.h"

#include <QMetaType>
#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QThread;

namespace OVD::Pixavon::FirmwareUpdate {

class UpdateSession : public QObject {
    Q_OBJECT

public:
    enum class Work {
        Update,        // the kept data (if any), then every out-of-date part
        WriteBackOnly, // only the kept data: the firmware is current
        WriteBackAnyway, // only the kept data, whatever the device's sector holds (the user decided)
    };

    // `holder` is what another program that finds the device busy reports ("pixavonctl").
    UpdateSession(const std::shared_ptr<IPixavon>& device, const std::string& holder, QObject* parent = nullptr);
    // Waits for a running session to end: a write is never cut short by its owner going.
    ~UpdateSession() override;

    // Read every written image back (left as the device has it unless set).
    void setVerifyAfterWrite(bool verify) { verify_ = verify; }
    void setWork(Work work) { work_ = work; }

    // Starts on the session's thread and returns at once; false (and nothing happens) while one
    // is running. The end always comes as finished().
    bool start();
    // Runs on the calling thread: the same session, reporting to `report` there.
    UpdateResult run(const UpdateProgress::Function& report);
    // Asks the running (or next) session to stop at its next safe point; any thread.
    void requestStop();
    bool stopRequested() const { return stopAsked.load(); }
    bool isRunning() const { return running.load(); }
    void wait();

    // Whether the system's inhibitor lock is held now (from before the first write of a
    // session to its end).
    bool holdsSystemLock() const { return systemLocked.load(); }

signals:
    void progressed(const OVD::Pixavon::FirmwareUpdate::UpdateProgress::Report& report);
    void finished(const OVD::Pixavon::FirmwareUpdate::UpdateResult& result);

private:
    UpdateResult runBody(const UpdateProgress::Function& report);
    UpdateResult runSteps(UpdateProgress& progress);

    std::shared_ptr<IPixavon> device;
    std::string holder;
    std::optional<bool> verify_;
    Work work_ = Work::Update;
    std::unique_ptr<QThread> thread;
    std::mutex endMutex; // held by the thread for its last writes, taken by wait()
    std::atomic<bool> running{false};
    std::atomic<bool> resultOut{false};
    std::atomic<bool> stopAsked{false};
    std::atomic<bool> systemLocked{false};
};

} // namespace OVD::Pixavon::FirmwareUpdate

Q_DECLARE_METATYPE(OVD::Pixavon::FirmwareUpdate::UpdateProgress::Report)
Q_DECLARE_METATYPE(OVD::Pixavon::FirmwareUpdate::UpdateResult)
