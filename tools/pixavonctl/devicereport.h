#pragma once
// What pixavonctl says about one attached Pixavon: who it is, where it is, what it runs and
// what the package would bring, read from the device through the engine.

#include "attacheddevices.h"
#include "installorigin.h"
#include "packagereport.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace Pixavonctl {

struct PartReport {
    QString name;
    bool deviceKnown = false;
    uint32_t device = 0;
    bool packageKnown = false;
    uint32_t package = 0;

    bool differs() const { return !deviceKnown || (packageKnown && device != package); }
};

struct DeviceReport {
    // NoPackage: no installed package holds firmware for the device ("no firmware").
    enum class State { UpToDate, UpdateAvailable, PackageDamaged, NoPackage, NotAccessible };

    QString uniqueId;        // empty when not accessible
    QString serial;          // empty when not accessible
    QString name;            // the serial number, or "Pixavon at <location>"
    QString location;
    uint32_t locationId = 0;
    bool accessible = true;
    QString accessProblem;   // what to do, when not accessible
    bool productKnown = false;
    uint16_t productId = 0;
    QString model;
    bool releaseKnown = false;
    QString release;
    QList<PartReport> parts;
    PackageReport package;
    // An interrupted stamp left the device's own data (its constants area) on this computer;
    // the next update writes it back first.
    bool keptData = false;
    // The kept copy does not go back by itself (the device's sector holds what no interrupted
    // update leaves, or the copy is unusable): "pixavonctl restore-data" writes it anyway.
    bool keptDataNeedsDecision = false;
    State state = State::UpToDate;

    static DeviceReport gather(const AttachedDevice& device, const OVD::Pixavon::FirmwareUpdate::FileStore& store);

    static QString stateText(State state);
    QString stateText() const { return stateText(state); }
    bool updateAvailable() const { return state == State::UpdateAvailable; }
    // The parts an update writes, and how many image bytes that is.
    QStringList partsToWrite() const;
    uint64_t bytesToWrite() const;

    QJsonObject toJson(bool withPackage = false) const;
};

QString versionText(uint32_t value);
// What to do about a Pixavon that this user may not open, for the given kind of install.
QString accessFix(OVD::Pixavon::FirmwareUpdate::InstallOrigin::Kind origin);

} // namespace Pixavonctl
