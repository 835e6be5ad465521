/*
 * Presents a Pixavon that has no device object behind it, so most answers are fixed: empty
 * pictures and strings, false, and a null pointer from device(). The model comes from the product
 * id given at construction, because the device itself cannot be asked. The real content is the
 * advice label, which summaryWidget builds on request from whatToDo, whose text depends on how the
 * running program was installed.
 */
#include "visibleinaccessiblepixavon.h"

#include "colourpalette.h"
#include "commongui.h"

#include <QCoreApplication>
#include <QLabel>

namespace {

// The rule that an install puts in place, and where.
const char kUdevRule[] = "/usr/lib/udev/rules.d/70-pixavon.rules";
const char kUdevRuleFolder[] = "/usr/lib/udev/rules.d";
constexpr int kAdviceWidth = 600;

// The class name is the translation context and must match the one in the translation files;
// otherwise Qt falls back to the source text.
QString tr(const char* text)
{
    return QCoreApplication::translate("VisibleInaccessiblePixavon", text);
}

} // namespace

VisibleInaccessiblePixavon::VisibleInaccessiblePixavon(uintptr_t key, uint16_t productId, Family* family)
    : VisiblePixavon(family), platformKey(key), product(productId)
{
    setModel(OVD::Pixavon::ModelForProductId(productId));
}

VisibleInaccessiblePixavon::~VisibleInaccessiblePixavon()
{
    // The QPointer is already null if a parent widget deleted the label first, and deleting null
    // does nothing.
    delete advice.data();
}

QString VisibleInaccessiblePixavon::whatToDo()
{
    // The origin cannot change while the program runs.
    static const OVD::Pixavon::FirmwareUpdate::InstallOrigin origin =
        OVD::Pixavon::FirmwareUpdate::InstallOrigin::ofRunningProgram();
    return whatToDo(origin.kind);
}

QString VisibleInaccessiblePixavon::whatToDo(OVD::Pixavon::FirmwareUpdate::InstallOrigin::Kind origin)
{
    using Origin = OVD::Pixavon::FirmwareUpdate::InstallOrigin;
    switch (origin) {
    case Origin::Package:
        return tr("The udev rule that gives access came with the package (%1): run "
                  "\"sudo udevadm control --reload-rules && sudo udevadm trigger\" or unplug the Pixavon and plug "
                  "it in again, and check that you are logged in at this computer's seat (not only remotely).")
            .arg(QLatin1String(kUdevRule));
    // Leaves the switch for the general text below, which also serves a value that matches no
    // case.
    case Origin::CMakeInstall:
        break;
    case Origin::BuildTree:
        return tr("Install the udev rule: copy resources/linux/70-pixavon.rules to %1 (\"cmake --install\" puts "
                  "it there), run \"sudo udevadm control --reload-rules\", then unplug the Pixavon and plug it in again.")
            .arg(QLatin1String(kUdevRuleFolder));
    }
    return tr("Install the udev rule (\"cmake --install\" puts it in %1), run "
              "\"sudo udevadm control --reload-rules\", then unplug the Pixavon and plug it in again.")
        .arg(QLatin1String(kUdevRule));
}

QString VisibleInaccessiblePixavon::deviceName() const
{
    // Calls the base version by name: the inherited deviceName() would go through the virtual
    // modelName() and show the access message instead of the model.
    return VisiblePixavon::modelName();
}

QString VisibleInaccessiblePixavon::modelName() const
{
    return tr("Connected, but not accessible");
}

QPixmap VisibleInaccessiblePixavon::launcherConnectionIcon() const
{
    return QPixmap();
}

QPixmap VisibleInaccessiblePixavon::cardConnectionIcon() const
{
    return QPixmap();
}

bool VisibleInaccessiblePixavon::firmwareUpdateOnly() const
{
    return false;
}

QString VisibleInaccessiblePixavon::currentFirmwareString() const
{
    return QString();
}

bool VisibleInaccessiblePixavon::firmwareUpdateAvailable() const
{
    return false;
}

QString VisibleInaccessiblePixavon::availableFirmwareString() const
{
    return QString();
}

QWidget* VisibleInaccessiblePixavon::summaryWidget() const
{
    // Also true again after the label was deleted from outside, so the next call builds a new one.
    if (!advice) {
        advice = CommonGui::label(CommonGui::Regular15, ColourPalette::kSmokeGray, nullptr);
        advice->setObjectName(QStringLiteral("NotAccessibleAdvice"));
        advice->setWordWrap(true);
        advice->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        advice->setFixedWidth(kAdviceWidth);
        advice->setText(tr("You do not have permission to use this Pixavon.") + QLatin1Char('\n') + whatToDo());
        // A wrapped label's height follows its width only if the layout asks; this one does not.
        advice->setFixedHeight(advice->heightForWidth(kAdviceWidth));
    }
    return advice;
}

bool VisibleInaccessiblePixavon::shouldShowSetup() const
{
    return false;
}

// The shared pointer behind this reference is null, so callers have to test it before use.
std::shared_ptr<OVD::Pixavon::IPixavon>& VisibleInaccessiblePixavon::device()
{
    return none;
}
