#include "firmwarestatereader.h"

#include "ipixavon.h"

#include <QMetaObject>
#include <QThreadPool>

#include <mutex>
#include <string>

namespace {

// Rounds of every reader run here; never deleted, so that no round outlives its pool.
QThreadPool* questionPool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool();
        // Devices are asked in parallel: one that is slow to answer holds up no other.
        created->setMaxThreadCount(8);
        created->setExpiryTimeout(2000);
        return created;
    }();
    return pool;
}

} // namespace

// What a round and its reader share: the reader, while it lives.
struct FirmwareStateReader::Round {
    std::mutex mutex;
    FirmwareStateReader* reader = nullptr;
};

FirmwareStateReader::FirmwareStateReader(const std::shared_ptr<OVD::Pixavon::IPixavon>& pixavon, QObject* parent)
    : QObject(parent), device(pixavon)
{
}

FirmwareStateReader::~FirmwareStateReader()
{
    if (pending) {
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->reader = nullptr;
    }
}

void FirmwareStateReader::waitForAll()
{
    questionPool()->waitForDone();
}

void FirmwareStateReader::stop()
{
    stopped = true;
    again = false;
}

void FirmwareStateReader::refresh()
{
    if (stopped)
        return;
    known = false;
    if (running) {
        again = true;
        return;
    }
    start();
}

void FirmwareStateReader::start()
{
    if (!device) {
        take(false, QString(), true);
        return;
    }
    running = true;
    again = false;
    pending = std::make_shared<Round>();
    pending->reader = this;
    std::shared_ptr<Round> round = pending;
    std::shared_ptr<OVD::Pixavon::IPixavon> pixavon = device;
    questionPool()->start([round, pixavon] {
        // The same questions, in the same order, as the launcher asks them.
        std::string text;
        const bool haveRelease = pixavon->getReleaseVersionString(text);
        const bool current = pixavon->isFirmwareCurrent();
        const QString release = QString::fromStdString(text);
        std::lock_guard<std::mutex> lock(round->mutex);
        if (FirmwareStateReader* reader = round->reader) {
            QMetaObject::invokeMethod(reader, [round, haveRelease, release, current] {
                FirmwareStateReader* target = nullptr;
                {
                    std::lock_guard<std::mutex> relock(round->mutex);
                    target = round->reader;
                }
                if (target && target->pending == round)
                    target->take(haveRelease, release, current);
            }, Qt::QueuedConnection);
        }
    });
}

void FirmwareStateReader::take(bool release, const QString& text, bool current)
{
    running = false;
    pending.reset();
    if (again && !stopped) {
        start();
        return;
    }
    haveRelease = release;
    releaseText = text;
    available = !current;
    known = true;
    emit answered();
}
