#include "pixavonfamily.h"

#include "devicedatanotice.h"
#include "executablepath.h"
#include "firmwarepart.h"
#include "firmwarestatereader.h"
#include "ovdusbnotification.h"
#include "firmwareupdatecontroller.h"
#include "ipixavon.h"
#include "pixavonmodel.h"
#include "pluginbuildinfo.h"
#include "productsettings.h"
#include "pixavonxmeganotifier.h"
#include "pixavonusbids.h"
#include "pixavonxmegausbnotifier.h"
#include "visibleinaccessiblepixavon.h"
#include "visibleusbpixavon.h"
#include "visibleusbpixavonfirmwareupdater.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QSettings>

#include <cstdio>
#include <string>

using OVD::Pixavon::IPixavon;
using OVD::Pixavon::NameForModel;
using OVD::Pixavon::ModelForProductId;
namespace FirmwareUpdate = OVD::Pixavon::FirmwareUpdate;

namespace {

QString modelNameFor(uint16_t productId)
{
    return QString::fromUtf8(NameForModel(ModelForProductId(productId)));
}

QString hex(uint32_t value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

// The firmware-part description of a package resource; a resource that names no row of the
// product's table is still listed, by its number.
QString partDescription(const FirmwareUpdate::FirmwarePart* parts, uint8_t resourceId)
{
    if (parts && resourceId < FirmwareUpdate::CountFirmwareParts(parts))
        return QString::fromUtf8(parts[resourceId].description);
    return QStringLiteral("Part %1").arg(resourceId);
}

} // namespace

PixavonFamily::PixavonFamily(QMainWindow* window)
    : Family(window)
{
    // What the USB backend needs before init (the simulator's devices) is made meanwhile.
    OVD::USB::OVDUsb_PrepareBackend();
    fileStore.setPaths({"%path%/../Resources"});
    // The product's settings as the application read them, else from the file beside the packages.
    if (ProductSettings::isPublished()) {
        verifyWrites = verifySettingOn(ProductSettings::value(QStringLiteral("verify_after_write")));
    } else {
        const QString folder =
            QFileInfo(QString::fromStdString(OVD::Pixavon::FirmwareUpdate::executablePath())).absolutePath();
        verifyWrites = readVerifySetting(folder + QStringLiteral("/../Resources/settings.ini"));
    }
}

bool PixavonFamily::verifySettingOn(const QVariant& value)
{
    const QString text = value.toString().trimmed().toLower();
    return !(text == QLatin1String("0") || text == QLatin1String("false") || text == QLatin1String("no"));
}

bool PixavonFamily::readVerifySetting(const QString& settingsPath)
{
    const QFileInfo info(settingsPath);
    if (!info.isFile())
        return true;
    QSettings settings(settingsPath, QSettings::IniFormat);
    return verifySettingOn(settings.value(QStringLiteral("orvandelladesign.devicesetup/verify_after_write")));
}

PixavonFamily::~PixavonFamily()
{
    delete bridge;
    qDeleteAll(inaccessible);
}

void PixavonFamily::destroy()
{
    // Quitting by a way that skips the close veto must not cut a write short either: let
    // running updates end before the process does.
    for (VisiblePixavon* device : qAsConst(devices)) {
        auto* usb = dynamic_cast<VisibleUSBPixavon*>(device);
        if (!usb)
            continue;
        if (usb->isUpdating())
            usb->updater()->waitUntilIdle();
        usb->firmwareState()->stop();
    }
    delete bridge;
    bridge = nullptr;
    // Questions still on their way use the devices; they end before the plug-in does.
    FirmwareStateReader::waitForAll();
}

QString PixavonFamily::getName() const
{
    return QStringLiteral("Pixavons");
}

bool PixavonFamily::isNetworkDiscoverable() const
{
    return false;
}

void PixavonFamily::init(unsigned long long)
{
    if (bridge)
        return;
    bridge = new OVD::Pixavon::PixavonXmegaNotifier();
    bridge->setNotificationsAndBegin(this);
}

bool PixavonFamily::isUpdating() const
{
    for (const QPointer<FirmwareUpdateController>& controller : controllers) {
        if (controller && controller->isRunning())
            return true;
    }
    return false;
}

void PixavonFamily::stopWrites()
{
    for (const QPointer<FirmwareUpdateController>& controller : qAsConst(controllers)) {
        if (controller && controller->isRunning())
            controller->showStopping();
    }
    for (VisiblePixavon* device : qAsConst(devices)) {
        if (auto* usb = dynamic_cast<VisibleUSBPixavon*>(device))
            usb->updater()->requestStop();
    }
}

bool PixavonFamily::okToClose() const
{
    if (!isUpdating())
        return true;
    // Refused while a device is written; the running sheet says why.
    for (const QPointer<FirmwareUpdateController>& controller : controllers) {
        if (controller && controller->isRunning())
            controller->showCloseRefused();
    }
    return false;
}

bool PixavonFamily::handlesBonjourArrival(const BonjourInfo&)
{
    return false;
}

bool PixavonFamily::handlesBonjourRemoval(const BonjourInfo&)
{
    return false;
}

void PixavonFamily::showDevice(VisibleDevice*)
{
}

void PixavonFamily::pixavonAdded(const std::shared_ptr<IPixavon>& device)
{
    auto* visible = new VisibleUSBPixavon(device, this);
    visible->device()->setFileStore(&fileStore);
    visible->device()->setVerifyAfterWrite(verifyWrites);
    devices.append(visible);
    // The shell hears when the family starts and stops writing: a signal that ends it waits.
    connect(visible->updater(), &VisibleUSBPixavonFirmwareUpdater::writingChanged, this, [this](bool writing) {
        const int before = writes;
        writes = std::max(0, writes + (writing ? 1 : -1));
        if ((before == 0) != (writes == 0))
            emit writingChanged(writes > 0);
    });
    // The launcher shows the device at once and its firmware lines once the device has answered.
    connect(visible->firmwareState(), &FirmwareStateReader::answered, this, [this, visible] {
        if (devices.contains(visible))
            emit deviceInfoChanged(visible);
    });
    // The reader writes back the device's own data first when an interrupted update left a
    // copy of it here; the user is told how that went.
    connect(visible->firmwareState(), &FirmwareStateReader::deviceDataRestoreEnded, this,
            [this, visible](bool written, OVD::Pixavon::FirmwareUpdate::UpdateFailure why) {
        if (mainWindow) {
            using OVD::Pixavon::FirmwareUpdate::UpdateFailure;
            if (!devices.contains(visible))
                why = UpdateFailure::None;
            auto* notice = new DeviceDataNotice(mainWindow, written                                ? DeviceDataNotice::Outcome::WrittenBack
                                                            : why == UpdateFailure::KeptDataDiffers  ? DeviceDataNotice::Outcome::NeedsDecision
                                                            : why == UpdateFailure::KeptCopyUnusable ? DeviceDataNotice::Outcome::CopyUnusable
                                                                                                      : DeviceDataNotice::Outcome::NotWrittenBack);
            notice->show();
            notice->raise();
        }
    });
    visible->firmwareState()->refresh();
    emit deviceArrived(visible);
}

void PixavonFamily::pixavonRemoved(const std::shared_ptr<IPixavon>& device)
{
    for (int i = 0; i < devices.size(); ++i) {
        VisiblePixavon* visible = devices.at(i);
        if (!visible->matches(device))
            continue;
        devices.removeAt(i);
        // A flow that reports after this must not announce a device that is gone.
        if (updatingDevice == visible)
            updatingDevice = nullptr;
        emit deviceRemoved(visible);
        delete visible;
        return;
    }
}

void PixavonFamily::pixavonNotAccessible(uintptr_t key, uint16_t productId, bool present)
{
    if (present) {
        auto* visible = new VisibleInaccessiblePixavon(key, productId, this);
        inaccessible.append(visible);
        std::fprintf(stderr, "*** %s[%d]: A Pixavon (USB %04x:%04x) is connected but this user may not open it. %s\n",
                     "pixavonNotAccessible", __LINE__, unsigned(OVD::USB::kPixavonVendorId), unsigned(productId),
                     qPrintable(VisibleInaccessiblePixavon::whatToDo()));
        std::fflush(stderr);
        emit deviceArrived(visible);
        return;
    }
    for (int i = 0; i < inaccessible.size(); ++i) {
        VisibleInaccessiblePixavon* visible = inaccessible.at(i);
        if (visible->key() != key)
            continue;
        inaccessible.removeAt(i);
        emit deviceRemoved(visible);
        delete visible;
        return;
    }
}

void PixavonFamily::updateDevice(VisibleDevice* device)
{
    // The launcher's button can still be pressed from the keyboard under an open sheet: a
    // request for a device whose flow is still open brings that sheet forward instead of
    // stacking a second flow on the same run.
    for (const QPointer<FirmwareUpdateController>& open : qAsConst(controllers)) {
        if (open && device && open->targetDevice() == device) {
            if (open->updateDialog())
                open->updateDialog()->raise();
            return;
        }
    }
    auto* controller = new FirmwareUpdateController(mainWindow, device);
    controllers.append(controller);
    connect(this, SIGNAL(deviceRemoved(VisibleDevice*)), controller, SLOT(onDeviceRemoved(VisibleDevice*)));
    connect(controller, SIGNAL(firmwareUpdated(bool)), this, SLOT(onDeviceFirmwareUpdated(bool)));
    // Set before starting: a flow that ends at once reports from inside updateFirmware.
    updatingDevice = device;
    controller->updateFirmware(true);
}

void PixavonFamily::onDeviceFirmwareUpdated(bool)
{
    auto* controller = qobject_cast<FirmwareUpdateController*>(sender());
    VisibleDevice* device = controller ? controller->targetDevice() : updatingDevice;
    bool present = false;
    for (VisiblePixavon* visible : qAsConst(devices))
        present = present || visible == device;
    if (present) {
        // Asked again off the GUI thread; the launcher says so until the answers come.
        if (auto* usb = dynamic_cast<VisibleUSBPixavon*>(device))
            usb->firmwareState()->refresh();
        emit deviceInfoChanged(device);
    }
    if (updatingDevice == device)
        updatingDevice = nullptr;
    if (controller) {
        controllers.removeAll(controller);
        controller->deleteLater();
    }
    controllers.removeAll(nullptr);
}

QString PixavonFamily::buildBlock()
{
    return QStringLiteral("** Build information\n"
                          "\tTime:     \t%1\n"
                          "\tRC Tag:   \t%2\n"
                          "\tRevision: \t%3\n")
        .arg(QString::fromUtf8(kPluginBuildTimeStamp), QString::fromUtf8(kPluginBuildRcTag),
             QString::fromUtf8(kPluginBuildRevision));
}

QString PixavonFamily::getBuildInfo() const
{
    QString text = buildBlock();

    if (!devices.isEmpty()) {
        text += QStringLiteral("\n** Connected Devices: \n");
        for (VisiblePixavon* visible : devices) {
            const std::shared_ptr<IPixavon>& pixavon = visible->device();
            uint16_t productId = 0;
            if (pixavon && pixavon->getProductId(productId)) {
                text += QStringLiteral("\n%1:\n").arg(modelNameFor(productId));
                text += QStringLiteral("\tProduct Id:\t0x%1\n").arg(hex(productId, 4));
                const std::string serial = pixavon->serialNumber();
                if (!serial.empty())
                    text += QStringLiteral("\tSerial Number:\t%1\n").arg(QString::fromStdString(serial));
            } else {
                text += QStringLiteral("\n\tDevice:\n");
            }
            std::string firmware;
            if (!pixavon || !pixavon->getFirmwareString(firmware)) {
                text += QStringLiteral("\tno firmware info\n");
            } else {
                QString lines = QString::fromStdString(firmware);
                lines.replace(QLatin1Char('\n'), QStringLiteral("\n\t"));
                text += QStringLiteral("\t%1\n").arg(lines);
            }
        }
    }

    for (VisibleInaccessiblePixavon* visible : inaccessible) {
        if (devices.isEmpty() && visible == inaccessible.first())
            text += QStringLiteral("\n** Connected Devices: \n");
        text += QStringLiteral("\n%1:\n").arg(modelNameFor(visible->productId()));
        text += QStringLiteral("\tProduct Id:\t0x%1\n").arg(hex(visible->productId(), 4));
        text += QStringLiteral("\tnot accessible (no permission to open it)\n");
    }

    text += QStringLiteral("\n** Available Firmware:\n");
    const OVD::USB::XmegaDeviceSpec* specs = nullptr;
    int count = 0;
    OVD::USB::PixavonXmegaUSBNotifier::GetPixavonSpecs(specs, count);
    for (int i = 0; i < count; ++i) {
        const OVD::USB::XmegaDeviceSpec& spec = specs[i];
        text += QStringLiteral("\n%1:\n\tProduct Id:\t0x%8\n").arg(modelNameFor(spec.productId)).arg(hex(spec.productId, 4));
        OVDFirmwarePackage::ResourceList resources;
        fileStore.getResources(resources, OVDFirmwarePackage::USB,
                               (uint32_t(spec.vendorId) << 16) | spec.productId, false);
        const FirmwareUpdate::FirmwarePart* parts = FirmwareUpdate::GetFirmwareParts(spec.productId);
        // A package that is there but fails its checks is named, with the reader's error.
        const FirmwareUpdate::FileStore::PackageCheck check = fileStore.checkPackage();
        if (check.kind == FirmwareUpdate::FileStore::PackageCheck::Damaged)
            text += QStringLiteral("\tPackage damaged:\t%1 (%2)\n")
                        .arg(QString::fromStdString(check.path), QString::fromStdString(check.error));
        for (OVDFirmwarePackage::Resource* resource : resources) {
            text += QStringLiteral("\t%1 Version:\t0x%2\n")
                        .arg(partDescription(parts, resource->resource_id), hex(resource->version, 8));
        }
        OVDFirmwarePackage::FreeResourceList(resources);
    }
    return text;
}
