#pragma once
// The uninstaller's fixed texts. User-visible ones pass through the translation lookup where
// they are shown (context "Uninstaller").

#include <QtGlobal>

namespace OVD::Uninstall::Texts {

constexpr const char* kConfirmTitle = QT_TRANSLATE_NOOP("Uninstaller", "Uninstall Orvandella Pixavon?");
constexpr const char* kConfirmMessage =
    QT_TRANSLATE_NOOP("Uninstaller", "This utility removes all Orvandella Pixavon software.  Do you wish to continue?");
constexpr const char* kYes = QT_TRANSLATE_NOOP("Uninstaller", "Yes");
constexpr const char* kNo = QT_TRANSLATE_NOOP("Uninstaller", "No");
constexpr const char* kFailureTitle = QT_TRANSLATE_NOOP("Uninstaller", "Unable to uninstall Orvandella Pixavon");
constexpr const char* kFailureMessage = QT_TRANSLATE_NOOP("Uninstaller", "An error has prevented uninstallation.");
constexpr const char* kSuccessTitle = QT_TRANSLATE_NOOP("Uninstaller", "Orvandella Pixavon has been uninstalled.");
constexpr const char* kSuccessMessage = "";
// Files that a system package installed are removed through the package manager.
constexpr const char* kPackagedTitle = QT_TRANSLATE_NOOP("Uninstaller", "Orvandella Pixavon was installed as a package");
constexpr const char* kPackagedMessage = QT_TRANSLATE_NOOP(
    "Uninstaller", "Remove the package \"%1\" with your system's package manager, for example with \"sudo apt remove %1\".");
constexpr const char* kOk = QT_TRANSLATE_NOOP("Uninstaller", "OK");

constexpr const char* kInstallRecord = "install.manifest";
constexpr const char* kQuietOption = "-quiet";
// The product argument of both removal scripts.
constexpr const char* kProduct = "Pixavon";
constexpr const char* kUserScript = "uninstall.sh";
constexpr const char* kRootScript = "uninstall_uid_root.sh";

} // namespace OVD::Uninstall::Texts
