#pragma once
// The firmware package an update of a device would use, checked the way the update checks it:
// the file the store's search decides on (the last one), read in full with the package key, and
// the images it holds for the device.

#include "filestore.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace Pixavonctl {

struct PackageImage {
    int resourceId = 0;
    QString part;          // the firmware part's name, or "part N" when the table has none
    uint32_t version = 0;
    QString format;        // "BINARY", "XSVF", "XMEGA"
    bool compressed = false;
    uint32_t storedBytes = 0;
    uint32_t bytes = 0;    // after inflation
    int target = 0;        // EEPROM number
    uint32_t address = 0;
};

struct PackageReport {
    enum class State {
        Ok,         // the digest and the records check out, and there are images for the device
        Missing,    // no package file at all
        NoFirmware, // the package holds nothing for the device
        Damaged,    // the reader refuses the package
    };

    State state = State::Missing;
    QStringList files;     // every package file the search finds, in order
    QString file;          // the one that decides (the last)
    int errorCode = 0;     // the reader's, when damaged
    QString errorText;     // the reader's text, when damaged
    bool digestChecked = false; // damaged: the file was read whole and its digest matched
    QList<PackageImage> images;

    static PackageReport check(const OVD::Pixavon::FirmwareUpdate::FileStore& store, uint32_t deviceId, uint16_t productId);

    QString stateText() const;  // "ok", "missing", "no firmware for this device", "damaged"
    // "ok", "failed" or "not checked" (the file could not be read whole); empty when missing.
    QString digestText() const;
    // One line for standard error when the package cannot be used; empty when it can.
    QString problem() const;
    // What to do when no package holds firmware for the device.
    static QString noFirmwareFix();
    QJsonObject toJson() const;
    uint64_t bytesFor(const QString& part) const;
};

} // namespace Pixavonctl
