#include "visibleusbpixavon.h"

#include "firmwarestatereader.h"
#include "firmwareupdatecontroller.h"
#include "ipixavon.h"
#include "visibleusbpixavonfirmwareupdater.h"

#include <QCoreApplication>

#include <string>

using OVD::Pixavon::IPixavon;

VisibleUSBPixavon::VisibleUSBPixavon(const std::shared_ptr<IPixavon>& device, Family* owner)
    : VisiblePixavon(owner)
    , pixavon(device)
{
    uint16_t productId = 0;
    if (pixavon && pixavon->getProductId(productId))
        setModel(OVD::Pixavon::ModelForProductId(productId));
    firmwareUpdater = new VisibleUSBPixavonFirmwareUpdater(pixavon);
    // Asked by the family once the device object has its file store.
    stateReader = new FirmwareStateReader(pixavon);
}

VisibleUSBPixavon::~VisibleUSBPixavon()
{
    // Later, so that a signal it is delivering can finish; and not before a running update has
    // reported its outcome to the update flow.
    firmwareUpdater->releaseWhenIdle();
    firmwareUpdater = nullptr;
    delete stateReader;
    stateReader = nullptr;
    pixavon.reset();
}

QPixmap VisibleUSBPixavon::launcherConnectionIcon() const
{
    return QPixmap();
}

QPixmap VisibleUSBPixavon::cardConnectionIcon() const
{
    return QPixmap();
}

bool VisibleUSBPixavon::firmwareUpdateOnly() const
{
    return true;
}

bool VisibleUSBPixavon::isUpdating() const
{
    return firmwareUpdater && firmwareUpdater->isUpdating();
}

// Both answered from the reader's last answers: asking the device takes too long for the GUI
// thread (the reader asks it on a worker).
QString VisibleUSBPixavon::currentFirmwareString() const
{
    const QString version = stateReader->releaseKnown()
        ? stateReader->release()
        : QCoreApplication::translate("VisibleUSBPixavon", "Unknown");
    return QCoreApplication::translate("VisibleUSBPixavon", "Version %1").arg(version);
}

bool VisibleUSBPixavon::firmwareUpdateAvailable() const
{
    return stateReader->isKnown() && stateReader->updateAvailable();
}

bool VisibleUSBPixavon::firmwareStateKnown() const
{
    return stateReader->isKnown();
}

QString VisibleUSBPixavon::firmwareProblemString() const
{
    using OVD::Pixavon::FirmwareUpdate::UpdateFailure;
    using OVD::Pixavon::FirmwareUpdate::UpdateResult;
    if (stateReader->firmwareMissing())
        return QCoreApplication::translate("VisibleUSBPixavon", "No firmware for this Pixavon is installed.") +
               QLatin1Char('\n') +
               QCoreApplication::translate("VisibleUSBPixavon",
                                           "Reinstall, or install a release with firmware.");
    // A damaged package, or a last update that failed in a way that trying again repeats: said
    // instead of the update state, with what to do, and not offered again.
    UpdateResult problem;
    if (stateReader->packageDamaged())
        problem.reason = UpdateFailure::PackageDamaged;
    else if (firmwareUpdater && OVD::Pixavon::FirmwareUpdate::ReasonText(firmwareUpdater->lastResult().reason).repeats)
        problem = firmwareUpdater->lastResult();
    if (problem.ok())
        return QString();
    return FirmwareUpdateController::failureText(problem) + QLatin1Char('\n') + FirmwareUpdateController::adviceText(problem);
}

QString VisibleUSBPixavon::deviceSerialNumber() const
{
    return pixavon ? QString::fromStdString(pixavon->serialNumber()) : QString();
}

QString VisibleUSBPixavon::availableFirmwareString() const
{
    // The release the installed package brings, as the device object tells it.
    const QString release = stateReader->packageRelease();
    if (release.isEmpty())
        return QString();
    return QCoreApplication::translate("VisibleUSBPixavon", "Version %1").arg(release);
}

DeviceFirmwareUpdater* VisibleUSBPixavon::getFirmwareUpdater()
{
    return firmwareUpdater;
}

QWidget* VisibleUSBPixavon::summaryWidget() const
{
    return nullptr;
}

std::shared_ptr<IPixavon>& VisibleUSBPixavon::device()
{
    return pixavon;
}

bool VisibleUSBPixavon::matches(const std::shared_ptr<IPixavon>& other) const
{
    return other && other.get() == pixavon.get();
}
