/*
 * Reads the package file an update would use and records whether it is usable and which images it
 * holds for one device. check() leaves the state at Missing when there is no file and sets Damaged
 * with the reader's error when the file is refused; otherwise it copies each resource into a
 * PackageImage and frees the reader's list. The text and JSON methods work from that stored result
 * and do not open the file again. Resource ids serve as indexes into the product's part table, and
 * the names found there are what bytesFor() matches on.
 */
#include "packagereport.h"

#include "firmwarepart.h"
#include "firmwareunpacker.h"

#include <QDir>
#include <QJsonArray>

namespace Pixavonctl {

using namespace OVDFirmwarePackage;

namespace {

QString hex32(uint32_t value) { return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0')); }

// Any value other than the two named formats is shown as XMEGA.
QString formatName(uint32_t format)
{
    switch (format) {
    case FormatBinary:
        return QStringLiteral("BINARY");
    case FormatXsvf:
        return QStringLiteral("XSVF");
    default:
        return QStringLiteral("XMEGA");
    }
}

} // namespace

PackageReport PackageReport::check(const OVD::Pixavon::FirmwareUpdate::FileStore& store, uint32_t deviceId,
                                   uint16_t productId)
{
    PackageReport report;
    for (const std::string& path : store.packageFiles())
        report.files << QDir::cleanPath(QString::fromStdString(path));
    // The state still has its initial value here, so an empty search result is reported as
    // Missing.
    if (report.files.isEmpty())
        return report;
    report.file = report.files.last();

    FirmwareUnpacker unpacker;
    // The reader gets the path as the store gave it, while report.file holds the cleaned form for
    // display. Both take the last entry and have to keep naming the same file.
    unpacker.init(store.packageFiles().back());
    ResourceList resources;
    const ErrorCode code = unpacker.queryResources(USB, deviceId, resources);
    if (code != OK) {
        report.state = State::Damaged;
        report.errorCode = code;
        report.errorText = QString::fromLatin1(FirmwarePackageErrorString(code));
        // The headers are judged before the file is read whole and its digest checked; a record
        // refused with sound headers was refused after the digest, for what its data says.
        if (code == InvalidDeviceHeader || code == InvalidResourceHeader)
            report.digestChecked = unpacker.queryHeaders(USB, deviceId, resources) == OK;
        // Both queries were given this list, so it is released on the failure path as well as
        // after a successful read.
        FreeResourceList(resources);
        return report;
    }
    // A product without a table gives null and a count of 0, so each image takes the fallback
    // name. With three parts in the table, ids 0 to 2 take their names from it and id 3 becomes
    // "part 3".
    const OVD::Pixavon::FirmwareUpdate::FirmwarePart* parts = OVD::Pixavon::FirmwareUpdate::GetFirmwareParts(productId);
    const int partCount = parts ? OVD::Pixavon::FirmwareUpdate::CountFirmwareParts(parts) : 0;
    for (Resource* resource : resources) {
        PackageImage image;
        image.resourceId = resource->resource_id;
        image.part = image.resourceId < partCount ? QString::fromLatin1(parts[image.resourceId].description)
                                                  : QStringLiteral("part %1").arg(image.resourceId);
        image.version = resource->version;
        image.format = formatName(resource->format);
        image.compressed = resource->compressed != 0;
        image.storedBytes = resource->dataLength;
        image.bytes = resource->uncompressedLength;
        image.target = resource->target_id;
        image.address = resource->address_offset;
        report.images << image;
    }
    FreeResourceList(resources);
    // A package that reads without error but has no image for this device is NoFirmware, not
    // Damaged.
    report.state = report.images.isEmpty() ? State::NoFirmware : State::Ok;
    return report;
}

QString PackageReport::stateText() const
{
    switch (state) {
    case State::Ok:
        return QStringLiteral("ok");
    case State::Missing:
        return QStringLiteral("missing");
    case State::NoFirmware:
        return QStringLiteral("no firmware for this device");
    case State::Damaged:
        return QStringLiteral("damaged");
    }
    return QString();
}

// For a damaged package the error code is looked at first: a checksum error means the digest
// failed, digestChecked means it matched and something else was refused, and in the remaining
// cases no verdict on the digest exists.
QString PackageReport::digestText() const
{
    switch (state) {
    case State::Ok:
    case State::NoFirmware:
        return QStringLiteral("ok");
    case State::Missing:
        return QString();
    case State::Damaged:
        break;
    }
    if (errorCode == ChecksumFailed)
        return QStringLiteral("failed");
    if (digestChecked)
        return QStringLiteral("ok");
    return QStringLiteral("not checked");
}

QString PackageReport::problem() const
{
    switch (state) {
    case State::Ok:
        return QString();
    case State::Missing:
    case State::NoFirmware:
        // The last arg() call fills both places in one pass, so a percent sign in the file name is
        // not taken for another placeholder.
        return QStringLiteral("no firmware for this Pixavon is installed (%1): %2")
            .arg(state == State::Missing ? QStringLiteral("no firmware package")
                                         : QStringLiteral("%1 holds none for it").arg(file),
                 noFirmwareFix());
    case State::Damaged:
        return QStringLiteral("%1: package damaged: %2").arg(file, errorText);
    }
    return QString();
}

QString PackageReport::noFirmwareFix()
{
    return QStringLiteral("reinstall Pixavon Setup, or install a release that includes firmware");
}

// Sums the inflated sizes of the images carrying this part name, and gives 0 when there are none.
// The 64-bit total leaves room for several 32-bit sizes.
uint64_t PackageReport::bytesFor(const QString& part) const
{
    uint64_t total = 0;
    for (const PackageImage& image : images) {
        if (image.part == part)
            total += image.bytes;
    }
    return total;
}

QJsonObject PackageReport::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("state"), stateText());
    object.insert(QStringLiteral("file"), file.isEmpty() ? QJsonValue() : QJsonValue(file));
    object.insert(QStringLiteral("files"), QJsonArray::fromStringList(files));
    if (state == State::Damaged) {
        object.insert(QStringLiteral("errorCode"), errorCode);
        object.insert(QStringLiteral("error"), errorText);
    }
    // A missing package gets no "digest" key, since nothing was read.
    if (state == State::Ok || state == State::NoFirmware)
        object.insert(QStringLiteral("digest"), QStringLiteral("ok"));
    else if (state == State::Damaged)
        object.insert(QStringLiteral("digest"), digestText());
    QJsonArray list;
    for (const PackageImage& image : images) {
        QJsonObject entry;
        entry.insert(QStringLiteral("part"), image.part);
        entry.insert(QStringLiteral("resourceId"), image.resourceId);
        entry.insert(QStringLiteral("version"), hex32(image.version));
        entry.insert(QStringLiteral("format"), image.format);
        entry.insert(QStringLiteral("compressed"), image.compressed);
        // Passed as double, the number type of JSON values, which holds each 32-bit size exactly.
        entry.insert(QStringLiteral("storedBytes"), double(image.storedBytes));
        entry.insert(QStringLiteral("bytes"), double(image.bytes));
        entry.insert(QStringLiteral("target"), image.target);
        entry.insert(QStringLiteral("address"), hex32(image.address));
        list.append(entry);
    }
    object.insert(QStringLiteral("images"), list);
    return object;
}

} // namespace Pixavonctl
