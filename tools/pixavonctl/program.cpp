#include "program.h"

#include "constantsbackup.h"

#include "devicelock.h"
#include "exitstatus.h"
#include "firmwarepart.h"
#include "pixavonusbids.h"
#include "pixavonupdater.h"
#include "progressview.h"
#include "queuedhandover.h"
#include "xmegafirmwareupdater.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

namespace Pixavonctl {

using OVD::Pixavon::FirmwareUpdate::DeviceLock;
using OVD::Pixavon::FirmwareUpdate::UpdateFailure;
using OVD::Pixavon::FirmwareUpdate::UpdatePhase;
using OVD::Pixavon::FirmwareUpdate::UpdatePhaseName;

namespace {

const char kLockHolder[] = "pixavonctl";

// The first Ctrl-C: what stopping at the next safe point leaves.
const char kStopNotice[] =
    "stopping the update at the next safe point: the transfer in progress ends cleanly, the part "
    "being written stays marked as not updated and no further part is started, so the update is "
    "offered again (Ctrl-C again within 2 s ends at once)";
// A second Ctrl-C within two seconds: written from the signal handler, then the process ends.
const char kAtOnceNotice[] =
    "pixavonctl: ending at once: the part being written is left incomplete and the update is "
    "offered again; if the Pixavon does not answer, unplug it and plug it in again\n";

const char kKeptDataText[] = "its own data (constants area) is kept on this computer after an interrupted update; "
                             "\"pixavonctl update\" writes it back";
const char kKeptDataDecisionText[] =
    "its own data (constants area) is kept on this computer after an interrupted update, but the device now holds data "
    "that the interruption cannot explain, so it is not written back by itself; \"pixavonctl restore-data\" writes it "
    "back anyway";

const char kKeptDataUnusableText[] =
    "a copy of its own data (constants area) is kept on this computer after an interrupted update, but the copy is "
    "damaged (or not for this device), so it cannot go back; \"pixavonctl restore-data\" sets it aside";

QString keptDataText(const DeviceReport& report)
{
    if (report.keptDataUnusable)
        return QString::fromLatin1(kKeptDataUnusableText);
    return QString::fromLatin1(report.keptDataNeedsDecision ? kKeptDataDecisionText : kKeptDataText);
}

QString releaseText(uint32_t release)
{
    QStringList bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes << QString::number((release >> shift) & 0xFF);
    if ((release & 0xFFFF) == 0)
        return bytes.mid(0, 2).join(QLatin1Char('.'));
    if ((release & 0xFF) == 0)
        return bytes.mid(0, 3).join(QLatin1Char('.'));
    return bytes.join(QLatin1Char('.'));
}

QString normalisedName(QString name)
{
    name = name.toLower();
    name.remove(QLatin1Char('-'));
    name.remove(QLatin1Char(':'));
    return name;
}

void printJson(const QJsonDocument& document)
{
    std::fputs(document.toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString failureText(UpdateFailure failure)
{
    switch (failure) {
    case UpdateFailure::Unplugged:
        return QStringLiteral("unplugged");
    case UpdateFailure::NotResponding:
        return QStringLiteral("the Pixavon stopped answering");
    case UpdateFailure::PackageDamaged:
        return QStringLiteral("the firmware package is damaged");
    case UpdateFailure::ImageRefused:
        return QStringLiteral("an image in the package does not fit this Pixavon");
    case UpdateFailure::Cancelled:
        return QStringLiteral("stopped at a safe point");
    case UpdateFailure::VerifyFailed:
        return QStringLiteral("what was read back differs from what was written");
    case UpdateFailure::DeviceBusy:
        return QStringLiteral("the Pixavon is busy: unplug it and plug it in again");
    case UpdateFailure::CopyNotKept:
        return QStringLiteral("the device's own data could not be saved on this computer first, so its constants area was left as it was");
    case UpdateFailure::KeptCopyUnusable:
        return QStringLiteral("the copy of the device's own data kept on this computer is damaged (or not for this "
                              "device); \"pixavonctl restore-data\" sets it aside");
    case UpdateFailure::KeptDataDiffers:
        return QStringLiteral("the device's own data kept on this computer differs from what the device now holds; "
                              "\"pixavonctl restore-data\" writes it back anyway");
    case UpdateFailure::None:
        break;
    }
    return QStringLiteral("the Pixavon did not take the firmware");
}

// With --json, a device the update does not write still ends with an outcome event, so that a
// reader of the events learns about every device it asked for.
void printRefusal(const QString& serial, const QString& outcome, const QString& reason)
{
    QJsonObject object;
    object.insert(QStringLiteral("event"), QStringLiteral("outcome"));
    object.insert(QStringLiteral("serial"), serial.isEmpty() ? QJsonValue() : QJsonValue(serial));
    object.insert(QStringLiteral("outcome"), outcome);
    object.insert(QStringLiteral("reason"), reason);
    printJson(QJsonDocument(object));
}

QString partCell(const PartReport& part)
{
    const QString device = part.deviceKnown ? versionText(part.device) : QStringLiteral("?");
    if (part.packageKnown && (!part.deviceKnown || part.device != part.package))
        return device + QStringLiteral(" -> ") + versionText(part.package);
    return device;
}

} // namespace

void printError(const QString& message)
{
    QString line = message;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fputs(("pixavonctl: " + line + "\n").toUtf8().constData(), stderr);
    std::fflush(stderr);
}

void printOut(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

Program::Program(const Options& parsed, QObject* parent) : QObject(parent), options(parsed)
{
    // The installation's packages, as the window finds them.
    store.setPaths({"%path%/../Resources"});
    if (!options.package.isEmpty())
        store.setPaths({QFileInfo(options.package).absoluteFilePath().toStdString()});
}

Program::~Program() = default;

int Program::run()
{
    switch (options.command) {
    case Options::Command::List:
        return list();
    case Options::Command::Info:
        return info();
    case Options::Command::Update:
        return update();
    case Options::Command::Watch:
        return watch();
    case Options::Command::RestoreData:
        return restoreData();
    case Options::Command::None:
        break;
    }
    return UsageError;
}

Program::Selection Program::select(bool all) const
{
    Selection selection;
    const QList<AttachedDevice>& devices = attached.devices();
    if (all) {
        selection.devices = devices;
        if (devices.isEmpty()) {
            selection.status = NoSuchDevice;
            selection.error = QStringLiteral("no Pixavon attached");
        }
        return selection;
    }
    if (options.device.isEmpty()) {
        if (devices.size() == 1) {
            selection.devices = devices;
        } else if (devices.isEmpty()) {
            selection.status = NoSuchDevice;
            selection.error = QStringLiteral("no Pixavon attached");
        } else {
            selection.status = UsageError;
            selection.error = QStringLiteral("%1 Pixavons attached: name one by its serial number (pixavonctl list)%2")
                                  .arg(devices.size())
                                  .arg(options.command == Options::Command::Update ? QStringLiteral(" or give --all") : QString());
        }
        return selection;
    }
    const QString wanted = normalisedName(options.device);
    QList<AttachedDevice> matches;
    for (const AttachedDevice& device : devices) {
        if (wanted.isEmpty())
            break; // separators only ("-", ":"): a prefix of every serial number, it names none
        if (!device.accessible)
            continue; // it has no serial number or UUID to be named by
        const QString serial = normalisedName(device.serial);
        if (serial == wanted || device.uniqueId == wanted) {
            // A whole serial number or UUID names its device even when it begins another.
            selection.devices = {device};
            return selection;
        }
        if (serial.startsWith(wanted) || device.uniqueId.startsWith(wanted))
            matches << device;
    }
    if (matches.size() == 1) {
        selection.devices = matches;
    } else if (matches.isEmpty()) {
        selection.status = NoSuchDevice;
        selection.error = QStringLiteral("no Pixavon with a serial number or UUID starting with \"%1\"").arg(options.device);
    } else {
        QStringList serials;
        for (const AttachedDevice& device : matches)
            serials << device.serial;
        selection.status = UsageError;
        selection.error = QStringLiteral("\"%1\" names %2 Pixavons (%3): give more of the serial number")
                              .arg(options.device)
                              .arg(matches.size())
                              .arg(serials.join(QStringLiteral(", ")));
    }
    return selection;
}

// ---- list ----

void Program::printListText(const QList<DeviceReport>& reports) const
{
    if (reports.isEmpty()) {
        printOut(QStringLiteral("No Pixavon attached.\n"));
        return;
    }
    // A column per updatable part of the product's table, and any other part a device reports.
    QStringList partNames;
    if (const auto* parts = OVD::Pixavon::FirmwareUpdate::GetFirmwareParts(OVD::USB::kPixavonProductId)) {
        for (int i = 0; i < OVD::Pixavon::FirmwareUpdate::CountFirmwareParts(parts); ++i) {
            if (parts[i].updatable)
                partNames << QString::fromLatin1(parts[i].description);
        }
    }
    for (const DeviceReport& report : reports) {
        for (const PartReport& part : report.parts) {
            if (!partNames.contains(part.name))
                partNames << part.name;
        }
    }
    QList<QStringList> rows;
    QStringList heading = {"SERIAL", "LOCATION", "MODEL", "RELEASE"};
    heading << partNames << QStringLiteral("STATE");
    rows << heading;
    for (const DeviceReport& report : reports) {
        QStringList row = {report.serial.isEmpty() ? QStringLiteral("-") : report.serial, report.location, report.model,
                           report.releaseKnown ? report.release : QStringLiteral("?")};
        for (const QString& name : partNames) {
            QString cell = QStringLiteral("-");
            for (const PartReport& part : report.parts) {
                if (part.name == name)
                    cell = partCell(part);
            }
            row << cell;
        }
        row << report.stateText();
        rows << row;
    }
    QList<int> widths;
    for (const QStringList& row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths << 0;
            widths[i] = std::max(widths[i], static_cast<int>(row.at(i).size()));
        }
    }
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths[i] + 2) : row.at(i);
        text += line + QLatin1Char('\n');
    }
    // What to do about a device that cannot be used, under the table.
    for (const DeviceReport& report : reports) {
        if (!report.accessible)
            text += QStringLiteral("%1: not accessible: %2\n").arg(report.name, report.accessProblem);
        else if (report.state == DeviceReport::State::PackageDamaged || report.state == DeviceReport::State::NoPackage)
            text += QStringLiteral("%1: %2\n").arg(report.name, report.package.problem());
        if (report.keptData)
            text += QStringLiteral("%1: %2\n").arg(report.name, keptDataText(report));
    }
    printOut(text);
}

int Program::list()
{
    attached.start(&store);
    QList<DeviceReport> reports;
    for (const AttachedDevice& device : attached.devices())
        reports << DeviceReport::gather(device, store);
    if (options.quiet) {
        for (const DeviceReport& report : reports) {
            if (!report.serial.isEmpty())
                printOut(report.serial + QLatin1Char('\n'));
        }
    } else if (options.json) {
        QJsonArray array;
        for (const DeviceReport& report : reports)
            array.append(report.toJson());
        printJson(QJsonDocument(array));
    } else {
        printListText(reports);
    }
    return Done;
}

// ---- info ----

void Program::printInfoText(const DeviceReport& report) const
{
    QString text;
    auto field = [&text](const QString& name, const QString& value) {
        text += QStringLiteral("  %1 %2\n").arg((name + QLatin1Char(':')).leftJustified(14), value);
    };
    text += report.serial.isEmpty() ? report.name + QLatin1Char('\n') : QStringLiteral("Pixavon %1\n").arg(report.serial);
    if (!report.uniqueId.isEmpty())
        field(QStringLiteral("UUID"), report.uniqueId);
    field(QStringLiteral("Location"), report.location);
    field(QStringLiteral("Model"), report.productKnown ? QStringLiteral("%1 (product 0x%2)")
                                                              .arg(report.model)
                                                              .arg(report.productId, 4, 16, QLatin1Char('0'))
                                                        : report.model);
    field(QStringLiteral("Accessible"), report.accessible ? QStringLiteral("yes") : QStringLiteral("no: ") + report.accessProblem);
    field(QStringLiteral("Release"), report.releaseKnown ? report.release : QStringLiteral("unknown"));
    for (const PartReport& part : report.parts) {
        QString value = QStringLiteral("%1 on the device").arg(part.deviceKnown ? versionText(part.device) : QStringLiteral("unknown"));
        if (part.packageKnown)
            value += QStringLiteral(", %1 in the package").arg(versionText(part.package));
        field(part.name, value);
    }
    field(QStringLiteral("State"), report.stateText());
    if (report.state == DeviceReport::State::NoPackage)
        field(QStringLiteral("What to do"), PackageReport::noFirmwareFix());
    if (report.keptData)
        field(QStringLiteral("Kept data"), keptDataText(report));

    const PackageReport& package = report.package;
    text += QStringLiteral("Firmware package\n");
    field(QStringLiteral("File"), package.file.isEmpty() ? QStringLiteral("none") : package.file);
    if (package.files.size() > 1)
        field(QStringLiteral("Also found"), QStringList(package.files.mid(0, package.files.size() - 1)).join(QStringLiteral(", ")));
    if (package.state != PackageReport::State::Missing)
        field(QStringLiteral("Digest"), package.digestText());
    field(QStringLiteral("State"), package.state == PackageReport::State::Damaged
                                       ? QStringLiteral("damaged: %1").arg(package.errorText)
                                       : package.stateText());
    for (const PackageImage& image : package.images) {
        field(image.part, QStringLiteral("version %1, %2 bytes%3, %4, EEPROM %5 at 0x%6")
                              .arg(versionText(image.version))
                              .arg(image.bytes)
                              .arg(image.compressed ? QStringLiteral(" (%1 stored compressed)").arg(image.storedBytes) : QString())
                              .arg(image.format)
                              .arg(image.target)
                              .arg(image.address, 8, 16, QLatin1Char('0')));
    }
    printOut(text);
}

int Program::info()
{
    attached.start(&store);
    const Selection selection = select(false);
    if (selection.status != Done) {
        printError(selection.error);
        return selection.status;
    }
    const DeviceReport report = DeviceReport::gather(selection.devices.first(), store);
    if (!report.accessible)
        printError(QStringLiteral("%1: not accessible: %2").arg(report.name, report.accessProblem));
    if (options.json) {
        QJsonObject object;
        QJsonObject device = report.toJson(false);
        device.remove(QStringLiteral("package"));
        object.insert(QStringLiteral("device"), device);
        object.insert(QStringLiteral("package"), report.package.toJson());
        printJson(QJsonDocument(object));
    } else {
        printInfoText(report);
    }
    return report.accessible ? Done : NotAccessible;
}

// ---- update ----

bool Program::confirm(const QList<DeviceReport>& reports) const
{
    if (options.yes || !isatty(STDIN_FILENO))
        return true;
    QStringList names;
    for (const DeviceReport& report : reports)
        names << QStringLiteral("%1 (release %2, %3)")
                     .arg(report.serial, report.releaseKnown ? report.release : QStringLiteral("unknown"),
                          report.partsToWrite().isEmpty() ? QStringLiteral("its own data kept on this computer")
                                                          : report.partsToWrite().join(QStringLiteral(", ")));
    const QString question = QStringLiteral("Update %1 to release %2? Do not unplug it while it is written. [y/N] ")
                                 .arg(reports.size() == 1 ? QStringLiteral("Pixavon ") + names.first()
                                                          : QStringLiteral("%1 Pixavons: %2").arg(reports.size()).arg(names.join(QStringLiteral("; "))))
                                 .arg(releaseText(OVD::Pixavon::FirmwareUpdate::XmegaFirmwareUpdater::kStampedRelease));
    std::fputs(question.toUtf8().constData(), stderr);
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    const QString reply = QString::fromStdString(answer).trimmed().toLower();
    return reply == QLatin1String("y") || reply == QLatin1String("yes");
}

int Program::update()
{
    if (!options.package.isEmpty()) {
        const QFileInfo file(options.package);
        if (!file.exists() || !file.isFile()) {
            printError(QStringLiteral("%1: no such package file").arg(options.package));
            return PackageProblem;
        }
    }
    attached.start(&store);
    const Selection selection = select(options.all);
    if (selection.status != Done) {
        printError(selection.error);
        return selection.status;
    }

    // Everything is checked before anything is written.
    int status = Done;
    QList<AttachedDevice> targets;
    QList<DeviceReport> reports;
    QList<bool> onlyWriteBack;
    for (const AttachedDevice& device : selection.devices) {
        const DeviceReport report = DeviceReport::gather(device, store);
        int problem = Done;
        if (!report.accessible) {
            printError(QStringLiteral("%1: not accessible: %2").arg(report.name, report.accessProblem));
            if (options.json)
                printRefusal(report.serial, report.stateText(), QStringLiteral("not accessible: ") + report.accessProblem);
            problem = NotAccessible;
        } else if (report.package.state != PackageReport::State::Ok) {
            printError(QStringLiteral("%1: %2").arg(report.serial, report.package.problem()));
            if (options.json)
                printRefusal(report.serial, report.stateText(), report.package.problem());
            problem = PackageProblem;
        } else if (report.state == DeviceReport::State::UpToDate && device.device->hasPendingDeviceData()) {
            // Nothing to write but the device's own data that a stamp left on this computer.
            targets << device;
            reports << report;
            onlyWriteBack << true;
            continue;
        } else if (report.state == DeviceReport::State::UpToDate) {
            if (options.json) {
                QJsonObject object;
                object.insert(QStringLiteral("event"), QStringLiteral("outcome"));
                object.insert(QStringLiteral("serial"), report.serial);
                object.insert(QStringLiteral("outcome"), QStringLiteral("up to date"));
                object.insert(QStringLiteral("updateAvailable"), false);
                object.insert(QStringLiteral("release"), report.releaseKnown ? QJsonValue(report.release) : QJsonValue());
                printJson(QJsonDocument(object));
            } else {
                printOut(QStringLiteral("Pixavon %1 is up to date (release %2).\n").arg(report.serial, report.release));
            }
            continue;
        } else {
            targets << device;
            reports << report;
            onlyWriteBack << false;
            continue;
        }
        if (status == Done)
            status = problem;
    }
    if (targets.isEmpty())
        return status;
    if (!confirm(reports)) {
        printError(QStringLiteral("not confirmed; nothing was written"));
        return UpdateFailed;
    }

    interrupts.install();
    connect(&interrupts, &Interrupts::interrupted, this, [this](int signalNumber) {
        if (!stopRequested || signalNumber == SIGINT) {
            // On a terminal the notice starts a line of its own, not the progress line's end.
            if (activeView)
                activeView->breakLine();
            printError((signalNumber == SIGPIPE ? QStringLiteral("standard output was closed; ") : QString()) +
                       QString::fromLatin1(kStopNotice));
        }
        stopRequested = true;
    });
    for (int i = 0; i < targets.size(); ++i) {
        if (stopRequested) {
            printError(QStringLiteral("%1: not started (stopped)").arg(reports.at(i).serial));
            if (options.json)
                printRefusal(reports.at(i).serial, QStringLiteral("not started"), QStringLiteral("stopped before it began"));
            if (status == Done)
                status = UpdateFailed;
            continue;
        }
        const int result = onlyWriteBack.at(i) ? writeBackOnly(targets.at(i), reports.at(i)) : updateOne(targets.at(i), reports.at(i));
        if (status == Done)
            status = result;
    }
    return status;
}

int Program::takeLock(DeviceLock& lock, const AttachedDevice& target, const DeviceReport& report) const
{
    switch (lock.acquire(target.uniqueId.toStdString(), kLockHolder)) {
    case DeviceLock::Result::Acquired:
        break;
    case DeviceLock::Result::Busy: {
        const QString reason = QStringLiteral("device busy: an update is running in %1").arg(QString::fromStdString(lock.holderText()));
        printError(report.serial + QStringLiteral(": ") + reason);
        if (options.json)
            printRefusal(report.serial, QStringLiteral("busy"), reason);
        return DeviceBusy;
    }
    case DeviceLock::Result::Failed:
        // Without a lock folder the update goes ahead, as the window's does.
        printError(QStringLiteral("%1: no update lock (%2); going ahead")
                       .arg(report.serial, QString::fromStdString(lock.errorText())));
        break;
    }
    return Done;
}

// A stamp that did not finish left the device's own data (its constants area) on this computer:
// it goes back before anything else is written, under the caller's lock.
int Program::writeBackKeptData(const AttachedDevice& target, const DeviceReport& report) const
{
    const std::shared_ptr<OVD::Pixavon::PixavonXmegaDevice> device = target.device;
    if (!device->hasPendingDeviceData())
        return Done;
    bool restored = false;
    if (!device->restoreDeviceData(restored)) {
        const QString reason = QStringLiteral("the device's own data kept on this computer could not be written back: %1")
                                   .arg(failureText(device->lastFailure()));
        printError(report.serial + QStringLiteral(": ") + reason);
        if (options.json)
            printRefusal(report.serial, QStringLiteral("failed"), reason);
        return UpdateFailed;
    }
    if (!restored && device->hasPendingDeviceData()) {
        const UpdateFailure why = device->lastFailure();
        const QString reason = failureText(why == UpdateFailure::None ? UpdateFailure::KeptDataDiffers : why);
        printError(report.serial + QStringLiteral(": ") + reason);
        if (options.json)
            printRefusal(report.serial, QStringLiteral("failed"), reason);
        return UpdateFailed;
    }
    if (restored)
        printError(QStringLiteral("%1: the device's own data (its constants area) was written back from the copy kept "
                                  "on this computer")
                       .arg(report.serial));
    return Done;
}

// ---- restore-data ----

namespace {

std::string ConstantsBackupPath(const AttachedDevice& target)
{
    OVD::Pixavon::FirmwareUpdate::ConstantsBackup::Uuid uuid{};
    const QByteArray bytes = QByteArray::fromHex(target.uniqueId.toLatin1());
    if (bytes.size() != int(uuid.size()))
        return std::string();
    std::copy(bytes.begin(), bytes.end(), uuid.begin());
    return OVD::Pixavon::FirmwareUpdate::ConstantsBackup::pathFor(uuid);
}

} // namespace

int Program::restoreData()
{
    attached.start(&store);
    const Selection selection = select(false);
    if (selection.status != Done) {
        printError(selection.error);
        return selection.status;
    }
    const AttachedDevice& target = selection.devices.first();
    const DeviceReport report = DeviceReport::gather(target, store);
    if (!report.accessible) {
        printError(QStringLiteral("%1: not accessible: %2").arg(report.name, report.accessProblem));
        return NotAccessible;
    }
    if (!report.keptData) {
        printOut(QStringLiteral("Pixavon %1: no copy of its own data is kept on this computer.\n").arg(report.serial));
        return Done;
    }
    // The copy replaces whatever the device's constants area holds now: asked on a terminal, or
    // given by --yes; never taken for granted.
    if (!options.yes) {
        if (!isatty(STDIN_FILENO)) {
            printError(QStringLiteral("%1: writing the kept copy back replaces the device's constants area; pass --yes to "
                                      "do it without a terminal")
                           .arg(report.serial));
            return UsageError;
        }
        const QString question =
            report.keptDataUnusable
                ? QStringLiteral("The copy of Pixavon %1's own data kept on this computer is damaged. Set it aside "
                                 "(renamed, not deleted) so that the device can be updated? [y/N] ")
                      .arg(report.serial)
                : QStringLiteral("Write the copy of Pixavon %1's own data kept on this computer back to it, "
                                 "replacing what its constants area holds now? [y/N] ")
                      .arg(report.serial);
        std::fputs(question.toUtf8().constData(), stderr);
        std::fflush(stderr);
        std::string answer;
        const QString reply = std::getline(std::cin, answer) ? QString::fromStdString(answer).trimmed().toLower() : QString();
        if (reply != QLatin1String("y") && reply != QLatin1String("yes")) {
            printError(QStringLiteral("not confirmed; nothing was written"));
            return UpdateFailed;
        }
    }
    DeviceLock lock;
    if (const int status = takeLock(lock, target, report); status != Done)
        return status;
    if (!report.keptDataUnusable)
        printError(QStringLiteral("%1: writing its own data back; do not unplug it").arg(report.serial));
    bool restored = false;
    if (!target.device->restoreDeviceDataAnyway(restored) || target.device->hasPendingDeviceData()) {
        const UpdateFailure why = target.device->lastFailure();
        printError(QStringLiteral("%1: the kept copy could not be written back: %2")
                       .arg(report.serial, why == UpdateFailure::None ? QStringLiteral("the copy is unusable")
                                                                      : failureText(why)));
        return UpdateFailed;
    }
    if (report.keptDataUnusable)
        printOut(QStringLiteral("Pixavon %1: the damaged copy of its own data was set aside as %2%3.\n")
                     .arg(report.serial, QString::fromStdString(ConstantsBackupPath(target)),
                          QString::fromLatin1(OVD::Pixavon::FirmwareUpdate::ConstantsBackup::kSetAsideSuffix)));
    else if (restored)
        printOut(QStringLiteral("Pixavon %1: its own data was written back from the copy kept on this computer.\n")
                     .arg(report.serial));
    else
        printOut(QStringLiteral("Pixavon %1: the device already holds its own data; the copy kept on this computer "
                                "was dropped.\n")
                     .arg(report.serial));
    return Done;
}

int Program::writeBackOnly(const AttachedDevice& target, const DeviceReport& report)
{
    DeviceLock lock;
    if (const int status = takeLock(lock, target, report); status != Done)
        return status;
    if (const int status = writeBackKeptData(target, report); status != Done)
        return status;
    lock.release();
    target.device->waitForCPUReady(5000);
    const DeviceReport after = DeviceReport::gather(target, store);
    const QString release = after.releaseKnown ? after.release : QString();
    if (options.json) {
        QJsonObject object;
        object.insert(QStringLiteral("event"), QStringLiteral("outcome"));
        object.insert(QStringLiteral("serial"), report.serial);
        object.insert(QStringLiteral("outcome"), QStringLiteral("up to date"));
        object.insert(QStringLiteral("reason"), QStringLiteral("the device's own data was written back"));
        object.insert(QStringLiteral("updateAvailable"), after.updateAvailable());
        object.insert(QStringLiteral("release"), release.isEmpty() ? QJsonValue() : QJsonValue(release));
        printJson(QJsonDocument(object));
    } else {
        printOut(QStringLiteral("Pixavon %1 is up to date (release %2).\n")
                     .arg(report.serial, release.isEmpty() ? QStringLiteral("unknown") : release));
    }
    return Done;
}

int Program::updateOne(const AttachedDevice& target, const DeviceReport& before)
{
    DeviceLock lock;
    if (const int status = takeLock(lock, target, before); status != Done)
        return status;
    if (const int status = writeBackKeptData(target, before); status != Done)
        return status;
    const std::shared_ptr<OVD::Pixavon::PixavonXmegaDevice> device = target.device;
    device->setVerifyAfterWrite(!options.noVerify);

    const ProgressView::Mode mode = options.json                ? ProgressView::Mode::Json
                                    : isatty(STDOUT_FILENO) != 0 ? ProgressView::Mode::Terminal
                                                                 : ProgressView::Mode::Plain;
    ProgressView view(mode, stdout, before.serial, before.bytesToWrite());
    struct ActiveView {
        ProgressView*& slot;
        ~ActiveView() { slot = nullptr; }
    } active{activeView = &view};
    const QString newRelease = releaseText(OVD::Pixavon::FirmwareUpdate::XmegaFirmwareUpdater::kStampedRelease);
    view.start(before.partsToWrite(), before.releaseKnown ? before.release : QString(), newRelease);

    QObject receiver;
    device->setPhaseCallback([&receiver, &view](UpdatePhase phase, const std::string& part) {
        const QString name = QString::fromLatin1(UpdatePhaseName(phase));
        const QString partName = QString::fromStdString(part);
        OVD::USB::postHandedOver(&receiver, [&view, name, partName] { view.phase(name, partName); });
    });

    bool unplugged = false;
    bool cancelled = false;
    bool finished = false;
    bool ok = false;
    QEventLoop loop;
    OVD::Pixavon::PixavonUpdater worker;
    worker.connect(device);
    // A stop asked for before the worker began its run is not taken by the engine yet: it is
    // asked again with the run's first report.
    bool stopTaken = false;
    // The worker's reports come over as handed-over calls, which the thread sanitizer can follow.
    const auto onProgress = [&](float fraction) {
        if (cancelled && !stopTaken)
            stopTaken = device->cancelProgramming();
        view.progress(fraction);
    };
    const auto onComplete = [&](bool result) {
        ok = result;
        finished = true;
        loop.quit();
    };
    connect(&worker, &OVD::Pixavon::PixavonUpdater::progressed, &receiver,
            [&](float fraction) { OVD::USB::postHandedOver(&receiver, [&, fraction] { onProgress(fraction); }); },
            Qt::DirectConnection);
    connect(&worker, &OVD::Pixavon::PixavonUpdater::complete, &receiver,
            [&](bool result) { OVD::USB::postHandedOver(&receiver, [&, result] { onComplete(result); }); },
            Qt::DirectConnection);
    connect(&attached, &AttachedDevices::removed, &receiver, [&](const QString& key) {
        if (key == target.key)
            unplugged = true;
    });
    auto stop = [&] {
        if (cancelled || finished)
            return;
        cancelled = true;
        view.breakLine();
        stopTaken = device->cancelProgramming();
    };
    connect(&interrupts, &Interrupts::interrupted, &receiver, [&](int) { stop(); });
    if (stopRequested)
        stop();
    // From the first write on, a second Ctrl-C within two seconds of another ends the program
    // at once, whatever it is doing then (waiting for a safe point, reading the device again).
    Interrupts::armAtOnce(QByteArray(kAtOnceNotice), UpdateFailed);
    worker.start();
    if (!finished)
        loop.exec();
    worker.wait();
    // Events the worker queued before it ended reach the view before the outcome.
    QCoreApplication::sendPostedEvents(&receiver);
    device->setPhaseCallback(nullptr);
    lock.release();

    // What the device holds now: after a run its processor starts again from the new images.
    bool available = true;
    QString release;
    if (!unplugged && attached.byKey(target.key)) {
        device->waitForCPUReady(5000);
        const DeviceReport after = DeviceReport::gather(*attached.byKey(target.key), store);
        available = after.updateAvailable();
        release = after.releaseKnown ? after.release : QString();
    }
    if (ok) {
        view.outcome(QStringLiteral("done"), QString(), available, release);
        if (mode != ProgressView::Mode::Json)
            printOut(QStringLiteral("Pixavon %1 updated to release %2 (%3).\n")
                         .arg(before.serial, release.isEmpty() ? newRelease : release,
                              before.partsToWrite().join(QStringLiteral(", "))));
        return Done;
    }
    // Why it ended, for the JSON outcome and the line on standard error.
    const UpdateFailure failure = device->lastFailure();
    QString outcome, reason, message;
    if (unplugged || failure == UpdateFailure::Unplugged) {
        unplugged = true;
        outcome = QStringLiteral("unplugged");
        reason = failureText(UpdateFailure::Unplugged);
        message = QStringLiteral("update failed: unplugged; plug it in again and run the update again");
    } else if (cancelled || failure == UpdateFailure::Cancelled) {
        outcome = QStringLiteral("cancelled");
        reason = failureText(UpdateFailure::Cancelled);
        message = QStringLiteral("update stopped at a safe point");
    } else {
        outcome = QStringLiteral("failed");
        reason = failureText(failure);
        message = QStringLiteral("update failed: ") + reason;
    }
    if (!unplugged && available)
        message += QStringLiteral("; the update is offered again");
    view.outcome(outcome, reason, available, release);
    printError(before.serial + QStringLiteral(": ") + message);
    return UpdateFailed;
}

// ---- watch ----

QString Program::watchLine(const QString& event, const DeviceReport& report) const
{
    if (!report.accessible)
        return QStringLiteral("%1  -  %2  %3  not accessible: %4\n")
            .arg(event.leftJustified(8), report.location, report.model, report.accessProblem);
    return QStringLiteral("%1  %2  %3  %4  release %5  %6\n")
        .arg(event.leftJustified(8), report.serial, report.location, report.model,
             report.releaseKnown ? report.release : QStringLiteral("unknown"), report.stateText());
}

int Program::watch()
{
    interrupts.install();
    QEventLoop loop;
    connect(&interrupts, &Interrupts::interrupted, &loop, [&loop](int) { loop.quit(); });
    // Removals carry what was known at arrival; the device cannot be asked any more.
    QHash<QString, DeviceReport> known;
    auto announce = [&](const QString& key) {
        const AttachedDevice* device = attached.byKey(key);
        if (!device)
            return;
        const DeviceReport report = DeviceReport::gather(*device, store);
        known.insert(key, report);
        if (options.json) {
            QJsonObject object = report.toJson();
            object.insert(QStringLiteral("event"), QStringLiteral("arrived"));
            printJson(QJsonDocument(object));
        } else {
            printOut(watchLine(QStringLiteral("arrived"), report));
        }
    };
    connect(&attached, &AttachedDevices::arrived, this, announce);
    connect(&attached, &AttachedDevices::removed, this, [&](const QString& key) {
        DeviceReport report = known.take(key);
        if (const AttachedDevice* device = attached.byKey(key)) {
            report.uniqueId = device->uniqueId;
            report.serial = device->serial;
            report.name = device->displayName();
            report.location = device->location;
        }
        if (options.json) {
            QJsonObject object;
            object.insert(QStringLiteral("event"), QStringLiteral("removed"));
            object.insert(QStringLiteral("serial"), report.serial.isEmpty() ? QJsonValue() : QJsonValue(report.serial));
            object.insert(QStringLiteral("uuid"), report.uniqueId.isEmpty() ? QJsonValue() : QJsonValue(report.uniqueId));
            object.insert(QStringLiteral("location"), report.location);
            printJson(QJsonDocument(object));
        } else {
            printOut(QStringLiteral("%1  %2  %3\n")
                         .arg(QStringLiteral("removed").leftJustified(8), report.serial.isEmpty() ? QStringLiteral("-") : report.serial,
                              report.location));
        }
    });
    attached.start(&store);
    loop.exec();
    return Done;
}

} // namespace Pixavonctl
