/*
 * Carries out the one command the options name. The commands start the attached device list with
 * the package store, pick devices with select() where one has to be named, and work from
 * DeviceReport snapshots. update() first sorts the devices into targets and refusals, asks once
 * for the whole set, and then runs one session after another; restoreData() uses the same
 * runSession(). stopRequested, activeView and activeSession connect a stop signal with the run in
 * progress, so they have to be set and cleared together with the objects they refer to. When
 * several devices have problems, the first one decides the exit status.
 */
#include "program.h"

#include "constantsbackup.h"
#include "exitstatus.h"
#include "firmwarepart.h"
#include "deviceversion.h"
#include "pixavonusbids.h"
#include "progressview.h"
#include "queuedhandover.h"
#include "updatesession.h"
#include "writesignals.h"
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

#include <sys/resource.h>
#include <unistd.h>

namespace Pixavonctl {

using OVD::Pixavon::FirmwareUpdate::ReasonText;
using OVD::Pixavon::FirmwareUpdate::UpdateFailure;
using OVD::Pixavon::FirmwareUpdate::UpdateProgress;
using OVD::Pixavon::FirmwareUpdate::UpdateResult;
using OVD::Pixavon::FirmwareUpdate::UpdateSession;

namespace {

const char kLockHolder[] = "pixavonctl";

// The first signal during an update: what stopping at the next safe point leaves.
const char kStopNotice[] =
    "stopping the update at the next safe point: the part being written stays marked as not "
    "updated and no further part is started, so the update is offered again (a second Ctrl-C "
    "ends at once)";
// A second signal, or no safe point within the deadline: written from the signal handler (or
// the watcher), then the process ends.
const char kAtOnceNotice[] =
    "\npixavonctl: ending at once: the part being written is left incomplete and the update is "
    "offered again; if the Pixavon does not answer, unplug it and plug it in again\n";
// Said for every run that writes, before the first write.
const char kDoNotUnplug[] = "Do not unplug the Pixavon while it is being written.";

// Ends pixavonctl as the signal would have, once it no longer cuts a write short: the default
// disposition, no core file (a stop asked for by SIGQUIT or SIGXCPU is not a crash), and the
// signal again. Only async-signal-safe calls: it also runs in the handler.
void endBySignal(int signalNumber, bool atOnce)
{
    // Uses write() because stdio may not be called from a signal handler. The size leaves out the
    // terminating null byte.
    if (atOnce) {
        ssize_t written = ::write(STDERR_FILENO, kAtOnceNotice, sizeof kAtOnceNotice - 1);
        (void)written;
    }
    struct sigaction action {};
    // The default action has to be back before raise(), or the signal would go to the program's
    // own handler again.
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    // Sets both the soft and the hard limit to 0.
    const struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // A signal is normally blocked while its handler runs, so raise() alone would leave it
    // pending. Unblocking just this one lets it end the process; if it does not, _exit() gives the
    // shell's usual status, 130 for SIGINT (128 + 2).
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
    ::_exit(128 + signalNumber);
}

const char kKeptDataText[] = "its own data (constants area) is kept on this computer after an interrupted update; "
                             "\"pixavonctl update\" writes it back";
const char kKeptDataDecisionText[] =
    "its own data (constants area) is kept on this computer after an interrupted update, but the device now holds data "
    "that the interruption cannot explain, so it is not written back by itself; \"pixavonctl restore-data\" writes it "
    "back anyway";

const char kKeptDataUnusableText[] =
    "a copy of its own data (constants area) is kept on this computer after an interrupted update, but the copy is "
    "damaged (or not for this device), so it cannot go back; \"pixavonctl restore-data\" sets it aside";

// The unusable copy is tested first, because both other texts speak of writing the copy back.
QString keptDataText(const DeviceReport& report)
{
    if (report.keptDataUnusable)
        return QString::fromLatin1(kKeptDataUnusableText);
    return QString::fromLatin1(report.keptDataNeedsDecision ? kKeptDataDecisionText : kKeptDataText);
}

QString releaseText(uint32_t release)
{
    return QString::fromStdString(OVD::Pixavon::FirmwareUpdate::DeviceVersion::formatRelease(release));
}

// Lets a user type a name with or without separators and in either case: "AB-12:34" becomes
// "ab1234". select() applies it to the typed name and to the serial numbers but compares UUIDs as
// they are stored, so those match only in lower case without separators.
QString normalisedName(QString name)
{
    name = name.toLower();
    name.remove(QLatin1Char('-'));
    name.remove(QLatin1Char(':'));
    return name;
}

// The compact form keeps each document on one line, so a reader can take the output line by line.
// The flush makes an event visible at once, even through a pipe.
void printJson(const QJsonDocument& document)
{
    std::fputs(document.toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The result's line, from the reasons' table both programs show: what happened and what to do.
QString failureText(const UpdateResult& result)
{
    // What happened comes first and the advice follows after a space; a reason without advice adds
    // nothing, not even the space.
    QString text = QString::fromStdString(OVD::Pixavon::FirmwareUpdate::ResultText(result));
    const QString advice = QString::fromLatin1(ReasonText(result.reason).advice);
    if (!advice.isEmpty())
        text += QLatin1Char(' ') + advice;
    return text;
}

// With --json, a device the update does not write still ends with an outcome event, so that a
// reader of the events learns about every device it asked for.
void printRefusal(const QString& serial, const QString& outcome, const QString& reason)
{
    // The serial number is null for a device that could not be opened, so the key is present in
    // every refusal.
    QJsonObject object;
    object.insert(QStringLiteral("event"), QStringLiteral("outcome"));
    object.insert(QStringLiteral("serial"), serial.isEmpty() ? QJsonValue() : QJsonValue(serial));
    object.insert(QStringLiteral("outcome"), outcome);
    object.insert(QStringLiteral("reason"), reason);
    printJson(QJsonDocument(object));
}

// The device's version, short, with "*" where the package's differs (as the window marks it);
// "pixavonctl info" shows both in full.
QString partCell(const PartReport& part)
{
    // With 0x12 on the device and 0x13 in the package the cell is "*0x12"; without a package
    // version it is "0x12". An unknown device version gives "*?" if the package has the part and a
    // plain "?" otherwise, although PartReport::differs() counts both as differing.
    const QString device = part.deviceKnown ? QStringLiteral("0x%1").arg(part.device, 0, 16) : QStringLiteral("?");
    if (part.packageKnown && (!part.deviceKnown || part.device != part.package))
        return QLatin1Char('*') + device;
    return device;
}

} // namespace

// main() registers this with atexit, so it runs at ordinary exits too. The output is flushed first
// because a process ended by a signal does not write out its stdio buffers.
void endAsSignalled()
{
    std::fflush(stdout);
    std::fflush(stderr);
    WriteSignals::endNow();
}

void printError(const QString& message)
{
    QString line = message;
    // Line breaks become spaces so that one message stays one line on standard error.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fputs(("pixavonctl: " + line + "\n").toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// Adds no line break of its own; the caller's text has to end with one.
void printOut(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

Program::Program(const Options& parsed, QObject* parent) : QObject(parent), options(parsed)
{
    // The installation's packages, as the window finds them.
    store.setPaths({"%path%/../Resources"});
    // Made absolute, so the path no longer depends on the working directory.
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
    // main() has already answered --help and --version, so a run that gets here without a command
    // has nothing to do and ends as a usage error.
    case Options::Command::None:
        break;
    }
    return UsageError;
}

// Turns the options into the devices to work on, or into an exit status with its error text. The
// status is left at its initial value on success, and callers compare it with Done. Inaccessible
// devices can be selected, so callers have to check for access themselves.
Program::Selection Program::select(bool all) const
{
    Selection selection;
    const QList<AttachedDevice>& devices = attached.devices();
    if (all) {
        // Takes every attached device, including those that cannot be opened; update() reports
        // these one by one.
        selection.devices = devices;
        if (devices.isEmpty()) {
            selection.status = NoSuchDevice;
            selection.error = QStringLiteral("no Pixavon attached");
        }
        return selection;
    }
    if (options.device.isEmpty()) {
        // Without a name there has to be exactly one device. It is taken even when it cannot be
        // opened, so that the caller can say what to do about it.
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
    // With serial numbers 12 and 123 attached, "12" picks the first as a whole name, "123" picks
    // the second, and "1" matches both and is refused. A whole match returns at once, whatever
    // prefix matches were collected before it.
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
        // Naming the candidates shows the user how much more of the serial number is needed to
        // tell them apart.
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
    // The table can be null for a product; the columns then come from the reports alone.
    if (const auto* parts = OVD::Pixavon::FirmwareUpdate::GetFirmwareParts(OVD::USB::kPixavonProductId)) {
        for (int i = 0; i < OVD::Pixavon::FirmwareUpdate::CountFirmwareParts(parts); ++i) {
            if (parts[i].updatable)
                partNames << QString::fromLatin1(parts[i].description);
        }
    }
    for (const DeviceReport& report : reports) {
        // Columns are matched by name, so a part that is already in the table does not get a
        // second column.
        for (const PartReport& part : report.parts) {
            if (!partNames.contains(part.name))
                partNames << part.name;
        }
    }
    // Within 80 columns: the model is in "info".
    QList<QStringList> rows;
    QStringList heading = {"SERIAL", "LOCATION", "RELEASE"};
    heading << partNames << QStringLiteral("STATE");
    // The heading is an ordinary first row, so its words count towards the column widths below.
    rows << heading;
    bool differs = false;
    for (const DeviceReport& report : reports) {
        QStringList row = {report.serial.isEmpty() ? QStringLiteral("-") : report.serial, report.location,
                           report.releaseKnown ? report.release : QStringLiteral("?")};
        for (const QString& name : partNames) {
            // "-" marks a part this device does not report, unlike "?", which marks a reported
            // part whose version is unknown.
            QString cell = QStringLiteral("-");
            for (const PartReport& part : report.parts) {
                if (part.name == name)
                    cell = partCell(part);
            }
            // Remembers whether any cell was starred, so the footnote is printed only when the
            // table needs it.
            differs = differs || cell.startsWith(QLatin1Char('*'));
            row << cell;
        }
        row << report.stateText();
        rows << row;
    }
    QList<int> widths;
    for (const QStringList& row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            // The list of widths grows with the first row; each later row has the same number of
            // cells.
            if (widths.size() <= i)
                widths << 0;
            widths[i] = std::max(widths[i], static_cast<int>(row.at(i).size()));
        }
    }
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        // Each cell is padded to its column's width plus two spaces, except the last, so lines
        // have no trailing blanks. In a column of width 8, "AB12" is filled up to 10 characters.
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths[i] + 2) : row.at(i);
        text += line + QLatin1Char('\n');
    }
    // What to do about a device that cannot be used, under the table.
    for (const DeviceReport& report : reports) {
        // Lack of access is tested first, since it replaces any word about the package. The kept
        // data line is separate and can follow a package problem of the same device.
        if (!report.accessible)
            text += QStringLiteral("%1: not accessible: %2\n").arg(report.name, report.accessProblem);
        else if (report.state == DeviceReport::State::PackageDamaged || report.state == DeviceReport::State::NoPackage)
            text += QStringLiteral("%1: %2\n").arg(report.name, report.package.problem());
        if (report.keptData)
            text += QStringLiteral("%1: %2\n").arg(report.name, keptDataText(report));
    }
    if (differs)
        text += QStringLiteral("* differs from the installed package (pixavonctl info shows both)\n");
    printOut(text);
}

int Program::list()
{
    // devices() is read right afterwards, so this relies on start() having listed the devices
    // already attached by the time it returns.
    attached.start(&store);
    QList<DeviceReport> reports;
    for (const AttachedDevice& device : attached.devices())
        reports << DeviceReport::gather(device, store);
    // --quiet is tested before --json and wins if both are set. A device that cannot be opened has
    // no serial number and gives no line here.
    if (options.quiet) {
        for (const DeviceReport& report : reports) {
            if (!report.serial.isEmpty())
                printOut(report.serial + QLatin1Char('\n'));
        }
    } else if (options.json) {
        // With nothing attached this prints an empty array, which a script can still parse.
        QJsonArray array;
        for (const DeviceReport& report : reports)
            array.append(report.toJson());
        printJson(QJsonDocument(array));
    } else {
        printListText(reports);
    }
    // An empty list is a valid answer, so the status is Done even with no Pixavon attached, unlike
    // in the commands that need a device.
    return Done;
}

// ---- info ----

void Program::printInfoText(const DeviceReport& report) const
{
    QString text;
    // The name and its colon are filled up to 14 characters, so the values start in one column;
    // "UUID:" gets nine spaces after it, plus the one from the pattern. A longer part name pushes
    // its value to the right.
    auto field = [&text](const QString& name, const QString& value) {
        text += QStringLiteral("  %1 %2\n").arg((name + QLatin1Char(':')).leftJustified(14), value);
    };
    // A device without a serial number is introduced by its display name, which says where it is
    // attached.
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
    // The last file is the one shown under "File", so it is cut off here: with a, b and c found,
    // "File" is c and "Also found" is "a, b".
    if (package.files.size() > 1)
        field(QStringLiteral("Also found"), QStringList(package.files.mid(0, package.files.size() - 1)).join(QStringLiteral(", ")));
    // A missing package has an empty digest text, so the line is left out.
    if (package.state != PackageReport::State::Missing)
        field(QStringLiteral("Digest"), package.digestText());
    field(QStringLiteral("State"), package.state == PackageReport::State::Damaged
                                       ? QStringLiteral("damaged: %1").arg(package.errorText)
                                       : package.stateText());
    for (const PackageImage& image : package.images) {
        // The size is the one after inflation, with the stored size added for compressed images
        // only, for example "version 0x00000102, 2048 bytes (1500 stored compressed), XSVF, EEPROM
        // 1 at 0x00000000".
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
    // Passing false means exactly one device is wanted, so first() below is valid once the status
    // is Done.
    const Selection selection = select(false);
    if (selection.status != Done) {
        printError(selection.error);
        return selection.status;
    }
    const DeviceReport report = DeviceReport::gather(selection.devices.first(), store);
    // The problem goes to standard error, but the report is still printed: location and package
    // are known without opening the device. Only the exit status tells the difference in the end.
    if (!report.accessible)
        printError(QStringLiteral("%1: not accessible: %2").arg(report.name, report.accessProblem));
    if (options.json) {
        QJsonObject object;
        QJsonObject device = report.toJson(false);
        // toJson(false) puts the short package entry inside the device. It is removed because the
        // full one stands beside the device in the same object.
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

int Program::confirm(const QList<DeviceReport>& reports) const
{
    // Done means that the update may go ahead; any other value is the exit status the program
    // should end with.
    if (options.yes)
        return Done;
    // Nobody to ask: nothing is written without --yes.
    if (!isatty(STDIN_FILENO)) {
        // Reading an answer here could take piped data for a "yes", so the run is refused before
        // anything is read.
        printError(QStringLiteral("standard input is not a terminal: pass --yes to update without being asked; "
                                  "nothing was written"));
        return UsageError;
    }
    QStringList names;
    // One entry per target: serial number, current release and parts to write. A target with no
    // part to write is described by its kept data, the other reason for being in this list.
    for (const DeviceReport& report : reports)
        names << QStringLiteral("%1 (release %2, %3)")
                     .arg(report.serial, report.releaseKnown ? report.release : QStringLiteral("unknown"),
                          report.partsToWrite().isEmpty() ? QStringLiteral("its own data kept on this computer")
                                                          : report.partsToWrite().join(QStringLiteral(", ")));
    // The release offered is the constant built into the updater, not a value read from the
    // package.
    const QString question = QStringLiteral("Update %1 to release %2? [y/N] ")
                                 .arg(reports.size() == 1 ? QStringLiteral("Pixavon ") + names.first()
                                                          : QStringLiteral("%1 Pixavons: %2").arg(reports.size()).arg(names.join(QStringLiteral("; "))))
                                 .arg(releaseText(OVD::Pixavon::FirmwareUpdate::XmegaFirmwareUpdater::kStampedRelease));
    // The question goes to standard error, so standard output carries results or JSON events only.
    std::fputs(question.toUtf8().constData(), stderr);
    std::fflush(stderr);
    std::string answer;
    // End of input leaves answered false and counts as a no, as does any reply other than "y" or
    // "yes" in either case.
    const bool answered = static_cast<bool>(std::getline(std::cin, answer));
    const QString reply = QString::fromStdString(answer).trimmed().toLower();
    if (answered && (reply == QLatin1String("y") || reply == QLatin1String("yes")))
        return Done;
    printError(QStringLiteral("not confirmed; nothing was written"));
    return UpdateFailed;
}

int Program::update()
{
    if (!options.package.isEmpty()) {
        // Checked before the device list is started, so a mistyped path is reported by its own
        // name and not as a missing firmware package for each device.
        const QFileInfo file(options.package);
        if (!file.exists() || !file.isFile()) {
            printError(QStringLiteral("%1: no such package file").arg(options.package));
            return PackageProblem;
        }
    }
    attached.start(&store);
    // With --all every attached device is taken; otherwise the rules for a single device apply.
    const Selection selection = select(options.all);
    if (selection.status != Done) {
        printError(selection.error);
        return selection.status;
    }

    // Everything is checked before anything is written.
    int status = Done;
    // These three lists run in parallel: entry i of each belongs to the same device. A branch that
    // adds a target has to append to all three, or the write loop would pair a device with another
    // one's report.
    QList<AttachedDevice> targets;
    QList<DeviceReport> reports;
    QList<bool> onlyWriteBack;
    for (const AttachedDevice& device : selection.devices) {
        const DeviceReport report = DeviceReport::gather(device, store);
        int problem = Done;
        // A refused device does not end the loop. Its problem is reported and noted, and the other
        // devices are still examined and can be updated.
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
            // This target goes through writeBackOnly() later, marked by the true in onlyWriteBack.
            reports << report;
            onlyWriteBack << true;
            continue;
        } else if (report.state == DeviceReport::State::UpToDate) {
            // A current device is reported but sets no problem, so a run that finds everything up
            // to date ends with Done.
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
        // The first problem becomes the exit status and later ones are only printed: an
        // inaccessible device (4) followed by one with a damaged package (5) ends with 4, even if
        // further devices are updated.
        if (status == Done)
            status = problem;
    }
    if (targets.isEmpty())
        return status;
    // One question covers every target. A refusal ends the run here, before any session exists.
    if (const int confirmed = confirm(reports); confirmed != Done)
        return confirmed;

    // From here on a signal does not cut a write short: it asks for a stop at the next safe
    // point, and the program ends as the signal asked once the write has stopped there.
    WriteSignals signalStop(endBySignal, true);
    // Connected before setWriting(true), so a stop asked for once writing begins has a receiver.
    connect(&signalStop, &WriteSignals::stopRequested, this, &Program::onStopSignal);
    WriteSignals::setWriting(true);
    for (int i = 0; i < targets.size(); ++i) {
        // After a stop the loop keeps going without starting sessions, so each remaining device
        // still gets its line and its JSON event.
        if (stopRequested) {
            printError(QStringLiteral("%1: not started (stopped)").arg(reports.at(i).serial));
            if (options.json)
                printRefusal(reports.at(i).serial, QStringLiteral("not started"), QStringLiteral("stopped before it began"));
            if (status == Done)
                status = UpdateFailed;
            continue;
        }
        // Both functions return an exit status and print their own outcome, so nothing is printed
        // here.
        const int result = onlyWriteBack.at(i) ? writeBackOnly(targets.at(i), reports.at(i)) : updateOne(targets.at(i), reports.at(i));
        if (status == Done)
            status = result;
    }
    // A signal that asked for the stop ends the program once it has ended as usual (endAsSignalled).
    WriteSignals::setWriting(false);
    // Combines both passes: a problem found while checking takes precedence over one met while
    // writing, since it was stored first.
    return status;
}

// Records the stop for the targets still to come and passes it to the running session, if there is
// one. activeView is set only by updateOne(), so it is null while kept data is written back and
// between targets; each use tests it.
void Program::onStopSignal(int signalNumber)
{
    // On a terminal the notice starts a line of its own, not the progress line's end.
    if (activeView) {
        activeView->breakLine();
        // With SIGPIPE the reader of standard output is gone, so the view is told. The notices
        // below go to standard error.
        if (signalNumber == SIGPIPE)
            activeView->outputClosed();
    }
    printError((signalNumber == SIGPIPE ? QStringLiteral("standard output was closed; ") : QString()) +
               QString::fromLatin1(kStopNotice));
    // An erase cannot be cut short: say what the stop waits for.
    if (activeView && !activeView->waitText().isEmpty())
        printError(activeView->waitText());
    // The flag is set before the session is looked at. If no session is published yet,
    // runSession() finds the flag after publishing one and passes the stop on.
    stopRequested = true;
    if (activeSession)
        activeSession->requestStop();
}

// A refusal, or the end of a session that wrote nothing but the kept data: its line and status.
int Program::reportRefusal(const DeviceReport& report, const UpdateResult& result) const
{
    // Another running update has its own exit status, so that a script can tell "try again later"
    // from a failure. The detail of the result says which program holds the device.
    if (result.reason == UpdateFailure::InUse) {
        const QString reason = QStringLiteral("device busy: an update is running in %1").arg(QString::fromStdString(result.detail));
        printError(report.serial + QStringLiteral(": ") + reason);
        if (options.json)
            printRefusal(report.serial, QStringLiteral("busy"), reason);
        return DeviceBusy;
    }
    const QString reason = failureText(result);
    printError(report.serial + QStringLiteral(": ") + reason);
    // The outcome word is the reason's key from the shared table, while the readable sentence goes
    // under "reason".
    if (options.json)
        printRefusal(report.serial, QString::fromLatin1(ReasonText(result.reason).key), reason);
    return UpdateFailed;
}

// Runs one session to its end and returns its result, with an event loop in between so that
// signals, progress and removals are handled meanwhile. unplugged is only ever set to true here,
// so the caller has to pass it in as false. view may be null, in which case no progress is shown.
UpdateResult Program::runSession(const AttachedDevice& target, UpdateSession::Work work, ProgressView* view, bool& unplugged)
{
    // The session lives on this stack frame while it works on its own thread, so no path may leave
    // the function before wait() has returned.
    UpdateSession session(target.device, kLockHolder);
    session.setWork(work);
    // --no-verify concerns image writes only, so the write-back kinds of work keep the session's
    // own setting.
    if (work == UpdateSession::Work::Update)
        session.setVerifyAfterWrite(!options.noVerify);
    UpdateResult result;
    bool finished = false;
    QEventLoop loop;
    // The context for the hand-overs to this thread. It is declared after the result, the flag and
    // the loop, so it is destroyed before them and no connection made on it outlives the variables
    // its lambdas refer to.
    QObject receiver;
    // The session reports from its own thread; each report and the result are handed over to
    // this one under a lock the thread sanitizer sees (Qt's own queue it cannot).
    auto show = [this, view](const UpdateProgress::Report& report) {
        // Said once a run writes (a refused one writes nothing), before its first step is shown.
        if (!toldNotToUnplug) {
            // A member and not a local, so the warning appears once per program run and not again
            // for each target.
            toldNotToUnplug = true;
            if (view)
                view->breakLine();
            std::fputs((QString::fromLatin1(kDoNotUnplug) + QLatin1Char('\n')).toUtf8().constData(), stderr);
            std::fflush(stderr);
        }
        if (view)
            view->progress(report);
    };
    // A direct connection runs this lambda on the session's thread. It only copies the report and
    // posts it; the view is touched later, in show(), on this thread.
    connect(&session, &UpdateSession::progressed, &receiver, [&receiver, show](const UpdateProgress::Report& report) {
        OVD::USB::postHandedOver(&receiver, [show, report] { show(report); });
    }, Qt::DirectConnection);
    connect(&session, &UpdateSession::finished, &receiver, [&](const UpdateResult& ended) {
        // The result is captured by copy, because the reference belongs to the emitting thread and
        // need not be valid when the posted call runs. Everything else is a local of this
        // function, written on this thread.
        OVD::USB::postHandedOver(&receiver, [&, ended] {
            result = ended;
            finished = true;
            loop.quit();
        });
    }, Qt::DirectConnection);
    // A removal is only noted here. The loop still waits for the session to end, and the caller
    // uses the flag to explain the result.
    connect(&attached, &AttachedDevices::removed, &receiver, [&](const QString& key) {
        if (key == target.key)
            unplugged = true;
    });
    // Publishes the session for onStopSignal() and clears the pointer when this scope ends, so a
    // later signal does not reach a session that no longer exists. slot refers to the member
    // itself, because the assignment yields it.
    struct Active {
        UpdateSession*& slot;
        ~Active() { slot = nullptr; }
    } active{activeSession = &session};
    // Covers a stop that came before this session was published, when onStopSignal() had only the
    // flag to set.
    if (stopRequested)
        session.requestStop();
    session.start();
    // A quit() called before exec() has no effect and the loop would then not end, so it is
    // entered only while the result is outstanding.
    if (!finished)
        loop.exec();
    // The result arrives before the thread has fully ended; joining it here is what allows the
    // session to be destroyed on return.
    session.wait();
    // Reports the session queued before it ended reach the view before the outcome.
    QCoreApplication::sendPostedEvents(&receiver);
    return result;
}

void Program::sayKeptDataWrittenBack(const DeviceReport& report) const
{
    // Sent to standard error although it is good news, so it does not get between the results or
    // JSON events on standard output.
    printError(QStringLiteral("%1: the device's own data (its constants area) was written back from the copy kept "
                              "on this computer")
                   .arg(report.serial));
}

// ---- restore-data ----

namespace {

// Rebuilds the binary UUID from its hex text, two digits a byte, to find the file name of the kept
// copy. A text of any other length gives an empty path; the check also keeps the copy below within
// the fixed-size array.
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

// Writes a kept copy back even where an update would leave it alone, so it asks for consent of its
// own. It handles one device per run and prints plain text only.
int Program::restoreData()
{
    attached.start(&store);
    const Selection selection = select(false);
    if (selection.status != Done) {
        printError(selection.error);
        return selection.status;
    }
    // Refers into selection, which therefore has to stay in scope until the end of the function.
    const AttachedDevice& target = selection.devices.first();
    const DeviceReport report = DeviceReport::gather(target, store);
    if (!report.accessible) {
        printError(QStringLiteral("%1: not accessible: %2").arg(report.name, report.accessProblem));
        return NotAccessible;
    }
    // Having nothing to restore is not a failure, so a script may run this without checking first.
    if (!report.keptData) {
        printOut(QStringLiteral("Pixavon %1: no copy of its own data is kept on this computer.\n").arg(report.serial));
        return Done;
    }
    // The copy replaces whatever the device's constants area holds now: asked on a terminal, or
    // given by --yes; never taken for granted.
    if (!options.yes) {
        // As in confirm(), an answer is taken from a terminal only; without one the command ends
        // before reading any input.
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
        // End of input gives an empty reply, which counts as a no.
        const QString reply = std::getline(std::cin, answer) ? QString::fromStdString(answer).trimmed().toLower() : QString();
        if (reply != QLatin1String("y") && reply != QLatin1String("yes")) {
            printError(QStringLiteral("not confirmed; nothing was written"));
            return UpdateFailed;
        }
    }
    // One session as for an update: the lock, the inhibitor, signals that wait for the end.
    WriteSignals signalStop(endBySignal, true);
    connect(&signalStop, &WriteSignals::stopRequested, this, &Program::onStopSignal);
    WriteSignals::setWriting(true);
    if (!report.keptDataUnusable)
        printError(QStringLiteral("%1: writing its own data back; do not unplug it").arg(report.serial));
    // This command has given its own warning, so runSession() is kept from adding the general one.
    toldNotToUnplug = true;
    bool unplugged = false;
    // No view is passed, so progress is not shown. unplugged is required by the call but not used
    // afterwards, since the result's reason explains a failure.
    const UpdateResult result = runSession(target, UpdateSession::Work::WriteBackAnyway, nullptr, unplugged);
    WriteSignals::setWriting(false);
    // Handled before the general failure so that a busy device keeps its own message and exit
    // status.
    if (result.reason == UpdateFailure::InUse)
        return reportRefusal(report, result);
    // An ok result is not enough: the device must also have no data left waiting. If the session
    // ended well but a copy is still pending, the message says that the copy is unusable.
    if (!result.ok() || target.device->hasPendingDeviceData()) {
        printError(QStringLiteral("%1: the kept copy could not be written back: %2")
                       .arg(report.serial, result.ok() ? QStringLiteral("the copy is unusable") : failureText(result)));
        return UpdateFailed;
    }
    if (report.keptDataUnusable)
        printOut(QStringLiteral("Pixavon %1: the damaged copy of its own data was set aside as %2%3.\n")
                     .arg(report.serial, QString::fromStdString(ConstantsBackupPath(target)),
                          QString::fromLatin1(OVD::Pixavon::FirmwareUpdate::ConstantsBackup::kSetAsideSuffix)));
    else if (result.keptDataWrittenBack)
        printOut(QStringLiteral("Pixavon %1: its own data was written back from the copy kept on this computer.\n")
                     .arg(report.serial));
    else
        printOut(QStringLiteral("Pixavon %1: the device already holds its own data; the copy kept on this computer "
                                "was dropped.\n")
                     .arg(report.serial));
    return Done;
}

// For a device whose firmware is current but whose own data is still kept here. No image is
// written, and a successful run is reported as "up to date".
int Program::writeBackOnly(const AttachedDevice& target, const DeviceReport& report)
{
    bool unplugged = false;
    const UpdateResult result = runSession(target, UpdateSession::Work::WriteBackOnly, nullptr, unplugged);
    if (!result.ok())
        return reportRefusal(report, result);
    // The session can also end well without writing anything, so the line is printed only if the
    // copy really went back.
    if (result.keptDataWrittenBack)
        sayKeptDataWrittenBack(report);
    // The processor gets time to come back before it is asked for its release again. If the
    // release still cannot be read, it is shown as unknown, or as null in JSON.
    target.device->waitForCPUReady(5000);
    const DeviceReport after = DeviceReport::gather(target, store);
    const QString release = after.releaseKnown ? after.release : QString();
    if (options.json) {
        QJsonObject object;
        object.insert(QStringLiteral("event"), QStringLiteral("outcome"));
        object.insert(QStringLiteral("serial"), report.serial);
        object.insert(QStringLiteral("outcome"), QStringLiteral("up to date"));
        object.insert(QStringLiteral("reason"), QStringLiteral("the device's own data was written back"));
        // Taken from the new report and not from the one made before the write, so it reflects the
        // device as it is now.
        object.insert(QStringLiteral("updateAvailable"), after.updateAvailable());
        object.insert(QStringLiteral("release"), release.isEmpty() ? QJsonValue() : QJsonValue(release));
        printJson(QJsonDocument(object));
    } else {
        printOut(QStringLiteral("Pixavon %1 is up to date (release %2).\n")
                     .arg(report.serial, release.isEmpty() ? QStringLiteral("unknown") : release));
    }
    return Done;
}

// Writes one device and reports how it ended. before describes the device ahead of the write and
// supplies the names and sizes; what is said afterwards about release and availability comes from
// a new report.
int Program::updateOne(const AttachedDevice& target, const DeviceReport& before)
{
    // Holding a share of the device keeps the object alive for the calls after the session,
    // whatever happens to the attached list meanwhile.
    const std::shared_ptr<OVD::Pixavon::PixavonXmegaDevice> device = target.device;
    // --json decides first, even on a terminal. Otherwise a terminal gets the live display, and a
    // file or pipe the plain one.
    const ProgressView::Mode mode = options.json                ? ProgressView::Mode::Json
                                    : isatty(STDOUT_FILENO) != 0 ? ProgressView::Mode::Terminal
                                                                 : ProgressView::Mode::Plain;
    ProgressView view(mode, stdout, before.serial, before.bytesToWrite());
    // The view is a local, so the pointer that onStopSignal() uses is cleared on each return path,
    // before the view itself is destroyed.
    struct ActiveView {
        ProgressView*& slot;
        ~ActiveView() { slot = nullptr; }
    } active{activeView = &view};
    const QString newRelease = releaseText(OVD::Pixavon::FirmwareUpdate::XmegaFirmwareUpdater::kStampedRelease);
    view.start(before.partsToWrite(), before.releaseKnown ? before.release : QString(), newRelease);

    bool unplugged = false;
    const UpdateResult result = runSession(target, UpdateSession::Work::Update, &view, unplugged);
    if (result.keptDataWrittenBack) {
        // Ends the progress line first, so the message does not continue it on a terminal.
        view.breakLine();
        sayKeptDataWrittenBack(before);
    }
    // Nothing was written, so the device need not be asked again and reportRefusal() prints the
    // message and the JSON outcome. A cancelled run goes on instead, to be reported as "cancelled"
    // below.
    if (result.untouched && !result.ok() && result.reason != UpdateFailure::Cancelled)
        return reportRefusal(before, result);

    // What the device holds now: after a run its processor starts again from the new images.
    bool available = true;
    // Stays empty if the device is gone or cannot tell its release. In that case availability
    // keeps its initial true, as nothing shows that the update is done.
    QString release;
    // The device is looked up again by its key, because removals may have been handled while the
    // session ran; a null result means there is nothing to ask.
    if (!unplugged && attached.byKey(target.key)) {
        device->waitForCPUReady(5000);
        const DeviceReport after = DeviceReport::gather(*attached.byKey(target.key), store);
        available = after.updateAvailable();
        release = after.releaseKnown ? after.release : QString();
    }
    if (result.ok()) {
        view.outcome(QStringLiteral("done"), QString(), available, release);
        // In JSON mode the view's outcome event is the whole result. The text names the release
        // read back, or the expected one if none could be read.
        if (mode != ProgressView::Mode::Json)
            printOut(QStringLiteral("Pixavon %1 updated to release %2 (%3).\n")
                         .arg(before.serial, release.isEmpty() ? newRelease : release,
                              before.partsToWrite().join(QStringLiteral(", "))));
        return Done;
    }
    // Why it ended, for the JSON outcome and the line on standard error.
    QString outcome, reason, message;
    // A removal outranks the session's own reason, since a pulled device can also show up as an
    // ordinary write failure. Setting the flag joins both ways of finding out, and the test below
    // relies on it.
    if (unplugged || result.reason == UpdateFailure::Unplugged) {
        unplugged = true;
        outcome = QStringLiteral("unplugged");
        reason = failureText(UpdateResult::failure(UpdateFailure::Unplugged));
        message = QStringLiteral("update failed: unplugged; plug it in again and run the update again");
    } else if (result.reason == UpdateFailure::Cancelled) {
        outcome = QStringLiteral("cancelled");
        reason = failureText(result);
        message = QStringLiteral("update stopped at a safe point");
    } else {
        outcome = QStringLiteral("failed");
        reason = failureText(result);
        message = QStringLiteral("update failed: ") + reason;
    }
    // Adds the hint only where it is news: an unplugged device already has its own instructions,
    // and some advice texts end with the same words.
    if (!unplugged && available && !message.endsWith(QLatin1String("offered again.")))
        message += QStringLiteral("; the update is offered again");
    view.outcome(outcome, reason, available, release);
    printError(before.serial + QStringLiteral(": ") + message);
    return UpdateFailed;
}

// ---- watch ----

QString Program::watchLine(const QString& event, const DeviceReport& report) const
{
    // The event is filled up to 8 characters, so "arrived" and "removed" line up. An inaccessible
    // device shows "-" for its serial number and ends with what to do instead of its release and
    // state.
    if (!report.accessible)
        return QStringLiteral("%1  -  %2  %3  not accessible: %4\n")
            .arg(event.leftJustified(8), report.location, report.model, report.accessProblem);
    return QStringLiteral("%1  %2  %3  %4  release %5  %6\n")
        .arg(event.leftJustified(8), report.serial, report.location, report.model,
             report.releaseKnown ? report.release : QStringLiteral("unknown"), report.stateText());
}

int Program::watch()
{
    // The signals are caught from here on, so that Ctrl-C ends the loop below and not the process
    // in the middle of a line.
    interrupts.install();
    QEventLoop loop;
    connect(&interrupts, &Interrupts::interrupted, &loop, [&loop](int) { loop.quit(); });
    // Removals carry what was known at arrival; the device cannot be asked any more.
    QHash<QString, DeviceReport> known;
    auto announce = [&](const QString& key) {
        // The device can be gone again by the time the slot runs; then there is nothing to report
        // and nothing is remembered.
        const AttachedDevice* device = attached.byKey(key);
        if (!device)
            return;
        const DeviceReport report = DeviceReport::gather(*device, store);
        // Stored under the device's key, so the removal can still name the device once it cannot
        // be asked.
        known.insert(key, report);
        if (options.json) {
            QJsonObject object = report.toJson();
            object.insert(QStringLiteral("event"), QStringLiteral("arrived"));
            printJson(QJsonDocument(object));
        } else {
            printOut(watchLine(QStringLiteral("arrived"), report));
        }
    };
    // Both slots are connected before start() below, so that nothing it reports goes unheard.
    connect(&attached, &AttachedDevices::arrived, this, announce);
    connect(&attached, &AttachedDevices::removed, this, [&](const QString& key) {
        // take() also forgets the entry, so a device that comes back starts afresh. For an unknown
        // key it gives an empty report, which the lookup below can still fill if the list has the
        // device.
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
            // Null when the device could not be opened while it was attached, as in the arrival
            // event.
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
    // Runs until one of the caught signals calls quit(). Stopping is the normal way to end a
    // watch, so the status is Done and not a failure.
    loop.exec();
    return Done;
}

} // namespace Pixavonctl
