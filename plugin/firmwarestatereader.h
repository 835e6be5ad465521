#pragma once

#include "updatefailure.h"

#include <QObject>
#include <QString>

#include <memory>

namespace OVD::Pixavon {
class IPixavon;
}

// Asks a device object the launcher's firmware questions (its release, whether the package
// carries other firmware, whether the package is damaged) on a worker thread and keeps the
// answers for the GUI thread, which hears of them through answered(). The device's questions
// can take seconds (a processor that does not answer its mailbox is waited for), and the first
// check of a package reads and digests all of it, so the GUI thread never asks them itself.
// Before the questions, a copy of the device's own data that this computer kept for an
// interrupted stamp is written back (holding the device's update lock), and the reader says
// how that went through deviceDataRestoreEnded().
class FirmwareStateReader : public QObject
{
    Q_OBJECT

public:
    explicit FirmwareStateReader(const std::shared_ptr<OVD::Pixavon::IPixavon>& device, QObject* parent = nullptr);
    // Does not wait: a round on its way ends on its own and reports to nobody.
    ~FirmwareStateReader() override;

    // Asks again; a round already on its way is followed by a fresh one.
    void refresh();
    // Asks no more (the plug-in is ending); a round on its way still ends.
    void stop();

    // False until the first round has answered, and again while a refresh is on its way.
    bool isKnown() const { return known; }
    bool releaseKnown() const { return haveRelease; }
    QString release() const { return releaseText; }
    bool updateAvailable() const { return available; }
    // The firmware package failed its checks when the last round asked.
    bool packageDamaged() const { return damaged; }
    // No installed package holds firmware for the device (none at all, or one for other
    // products only); a damaged package is said as damaged instead.
    bool firmwareMissing() const { return noFirmware; }

    // The release an update from the installed package brings; empty when it brings none.
    QString packageRelease() const { return packageReleaseText; }

    // Waits for every round still on its way, of all readers (the plug-in's end).
    static void waitForAll();

signals:
    void answered();
    // A round found a saved copy of the device's own data and had to write it back: written
    // tells whether it went back, `why` why not (KeptDataDiffers: it waits for the user's
    // decision). Comes before answered().
    void deviceDataRestoreEnded(bool written, OVD::Pixavon::FirmwareUpdate::UpdateFailure why);

private:
    struct Round;
    struct Answers;
    void start();
    void take(const Answers& answers);

    std::shared_ptr<OVD::Pixavon::IPixavon> device;
    // Shared with the round on its way; cleared when the reader goes.
    std::shared_ptr<Round> pending;
    bool running = false;
    bool again = false;
    bool stopped = false;
    bool known = false;
    bool haveRelease = false;
    QString releaseText;
    bool available = false;
    bool damaged = false;
    QString packageReleaseText;
    bool noFirmware = false;
    bool decisionTold = false;
};
