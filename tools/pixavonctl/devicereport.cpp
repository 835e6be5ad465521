/*
 * Reads one attached Pixavon into a plain snapshot and derives what is said about it from that
 * snapshot. gather() copies the identity first, asks the opened device for its release and part
 * versions, checks the package for its product, and picks the state last, because the state
 * depends on the other results. partsToWrite() and bytesToWrite() turn the version comparison into
 * the work an update would do, and toJson() renders the same fields for scripts. A report does not
 * refresh itself, so a caller that wants the values after a write has to gather again.
 */
#include "devicereport.h"

#include "pixavonusbids.h"

#include <QJsonArray>

#include <vector>

namespace Pixavonctl {

// Pads to eight hex digits, so 0x1a2 is shown as 0x000001a2 and versions line up under each other.
QString versionText(uint32_t value) { return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0')); }

// Picks the instructions by how the program was installed. CMakeInstall leaves the switch for the
// return at the end, which also gives a value outside the listed kinds a usable text.
QString accessFix(OVD::Pixavon::FirmwareUpdate::InstallOrigin::Kind origin)
{
    using Origin = OVD::Pixavon::FirmwareUpdate::InstallOrigin;
    switch (origin) {
    case Origin::Package:
        return QStringLiteral("the udev rule that gives access came with the package "
                              "(/usr/lib/udev/rules.d/70-pixavon.rules): run \"sudo udevadm control --reload-rules && "
                              "sudo udevadm trigger\" or unplug the Pixavon and plug it in again, and check that you are "
                              "logged in at this computer's seat (not only remotely)");
    case Origin::CMakeInstall:
        break;
    case Origin::BuildTree:
        return QStringLiteral("install the udev rule: copy resources/linux/70-pixavon.rules to /usr/lib/udev/rules.d "
                              "(cmake --install puts it there), run \"sudo udevadm control --reload-rules\", then unplug "
                              "the Pixavon and plug it in again");
    }
    return QStringLiteral("install the udev rule (cmake --install puts it in /usr/lib/udev/rules.d/70-pixavon.rules), "
                          "run \"sudo udevadm control --reload-rules\", then unplug the Pixavon and plug it in again");
}

// Needs no opened device: without one, only the fields known from the attach record and the
// package check are filled in, and the parts stay empty.
DeviceReport DeviceReport::gather(const AttachedDevice& attached, const OVD::Pixavon::FirmwareUpdate::FileStore& store)
{
    DeviceReport report;
    report.uniqueId = attached.uniqueId;
    report.serial = attached.serial;
    report.name = attached.displayName();
    report.location = attached.location;
    report.locationId = attached.locationId;
    report.accessible = attached.accessible;
    const auto& device = attached.device;

    // A null handle counts as not accessible even if the flag says otherwise. The code below tests
    // only report.accessible before it dereferences the device, so both cases have to end with it
    // false.
    if (!attached.accessible || !device) {
        // Nothing can be asked of a device that cannot be opened; the package can be checked.
        report.accessible = false;
        // The origin cannot change while the program runs.
        static const auto origin = OVD::Pixavon::FirmwareUpdate::InstallOrigin::ofRunningProgram();
        report.accessProblem = accessFix(origin.kind);
        // The product id comes from the attach record here, so the package is still looked up for
        // the right product.
        report.productKnown = true;
        report.productId = attached.productId;
    } else {
        // When the device does not give its id, the model becomes "unknown model" and the package
        // check falls back to the usual Pixavon product id.
        report.productKnown = device->getProductId(report.productId);
    }
    report.model = report.productKnown && report.productId == OVD::USB::kPixavonProductId ? QStringLiteral("Pixavon")
                                                                                         : QStringLiteral("unknown model");
    if (report.accessible) {
        // The state is read once and split into two flags, so they cannot disagree: a copy that
        // needs a decision is also a kept copy.
        const auto kept = device->keptDataState();
        report.keptData = kept != OVD::Pixavon::PixavonXmegaDevice::KeptData::None;
        report.keptDataNeedsDecision = kept == OVD::Pixavon::PixavonXmegaDevice::KeptData::NeedsDecision;
        std::string release;
        // The text is copied whether or not the call succeeded, so readers have to look at
        // releaseKnown before they use release.
        report.releaseKnown = device->getReleaseVersionString(release);
        report.release = QString::fromStdString(release);

        std::vector<OVD::Pixavon::PixavonXmegaDevice::PartVersions> parts;
        // If the versions cannot be read, the parts stay empty and partsToWrite() names none,
        // while the state below still comes from isFirmwareCurrent().
        if (device->partVersions(parts)) {
            for (const auto& part : parts) {
                PartReport entry;
                entry.name = QString::fromStdString(part.name);
                // Each version counts only together with its flag. An unknown device version makes
                // differs() true, whatever the package holds.
                entry.deviceKnown = part.deviceKnown;
                entry.device = part.device;
                entry.packageKnown = part.packageKnown;
                entry.package = part.package;
                report.parts << entry;
            }
        }
    }
    const uint16_t product = report.productKnown ? report.productId : OVD::USB::kPixavonProductId;
    // The device id has the vendor in the upper 16 bits and the product in the lower: vendor
    // 0x1234 with product 0x5678 gives 0x12345678. The cast makes the shift an unsigned 32-bit
    // one, so a high vendor bit does not land in a sign bit.
    report.package = PackageReport::check(store, uint32_t(OVD::USB::kPixavonVendorId) << 16 | product, product);

    // The order decides. Inaccessible comes first because the last branch dereferences the device,
    // and Damaged comes before the general "not Ok" test, which then stands for a missing package
    // or one without firmware.
    if (!report.accessible)
        report.state = State::NotAccessible;
    else if (report.package.state == PackageReport::State::Damaged)
        report.state = State::PackageDamaged;
    else if (report.package.state != PackageReport::State::Ok)
        report.state = State::NoPackage;
    else
        report.state = device->isFirmwareCurrent() ? State::UpToDate : State::UpdateAvailable;
    return report;
}

// These words also go into the JSON output as the state and as the outcome of a refused update, so
// changing one changes what scripts read.
QString DeviceReport::stateText(State state)
{
    switch (state) {
    case State::UpToDate:
        return QStringLiteral("up to date");
    case State::UpdateAvailable:
        return QStringLiteral("update available");
    case State::PackageDamaged:
        return QStringLiteral("package damaged");
    case State::NoPackage:
        return QStringLiteral("no firmware");
    case State::NotAccessible:
        return QStringLiteral("not accessible");
    }
    return QString();
}

// Follows PartReport::differs(): a part at 0x10 with 0x12 in the package is named, a part at 0x10
// with no package version is not, and a part whose device version is unknown is named.
QStringList DeviceReport::partsToWrite() const
{
    QStringList names;
    for (const PartReport& part : parts) {
        if (part.differs())
            names << part.name;
    }
    return names;
}

// Part names link the report to the package images. A part that has no image under its name adds
// 0, and images of 4096 and 512 bytes for two differing parts give 4608.
uint64_t DeviceReport::bytesToWrite() const
{
    uint64_t total = 0;
    for (const QString& name : partsToWrite())
        total += package.bytesFor(name);
    return total;
}

// Unknown values become null instead of being left out, so the main keys are there for every
// device. "fix" and the kept data keys appear only when they apply.
QJsonObject DeviceReport::toJson(bool withPackage) const
{
    QJsonObject object;
    object.insert(QStringLiteral("serial"), serial.isEmpty() ? QJsonValue() : QJsonValue(serial));
    object.insert(QStringLiteral("uuid"), uniqueId.isEmpty() ? QJsonValue() : QJsonValue(uniqueId));
    object.insert(QStringLiteral("location"), location);
    object.insert(QStringLiteral("model"), model);
    // Padded to four hex digits: product 0x2a is written as "0x002a".
    object.insert(QStringLiteral("productId"),
                  productKnown ? QJsonValue(QStringLiteral("0x%1").arg(productId, 4, 16, QLatin1Char('0'))) : QJsonValue());
    object.insert(QStringLiteral("accessible"), accessible);
    if (!accessible)
        object.insert(QStringLiteral("fix"), accessProblem);
    else if (state == State::NoPackage)
        object.insert(QStringLiteral("fix"), PackageReport::noFirmwareFix());
    object.insert(QStringLiteral("release"), releaseKnown ? QJsonValue(release) : QJsonValue());
    // Without access the device was not asked about kept data, so the keys are left out and no
    // "false" is claimed.
    if (accessible) {
        object.insert(QStringLiteral("keptData"), keptData);
        if (keptData)
            object.insert(QStringLiteral("keptDataFix"), keptDataNeedsDecision
                                                             ? QStringLiteral("pixavonctl restore-data writes it back anyway")
                                                             : QStringLiteral("pixavonctl update writes it back"));
    }
    QJsonArray list;
    for (const PartReport& part : parts) {
        QJsonObject entry;
        entry.insert(QStringLiteral("name"), part.name);
        entry.insert(QStringLiteral("device"), part.deviceKnown ? QJsonValue(versionText(part.device)) : QJsonValue());
        entry.insert(QStringLiteral("package"), part.packageKnown ? QJsonValue(versionText(part.package)) : QJsonValue());
        entry.insert(QStringLiteral("differs"), part.differs());
        list.append(entry);
    }
    object.insert(QStringLiteral("parts"), list);
    object.insert(QStringLiteral("state"), stateText());
    object.insert(QStringLiteral("updateAvailable"), updateAvailable());
    if (withPackage) {
        object.insert(QStringLiteral("package"), package.toJson());
    } else {
        // The short form used for lists: state and file, plus the reader's error when the package
        // is damaged, but no images.
        QJsonObject brief;
        brief.insert(QStringLiteral("state"), package.stateText());
        brief.insert(QStringLiteral("file"), package.file.isEmpty() ? QJsonValue() : QJsonValue(package.file));
        if (package.state == PackageReport::State::Damaged)
            brief.insert(QStringLiteral("error"), package.errorText);
        object.insert(QStringLiteral("package"), brief);
    }
    return object;
}

} // namespace Pixavonctl
