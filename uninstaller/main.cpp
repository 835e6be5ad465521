// The uninstaller: confirms, gains administrator rights through pkexec and runs the removal
// scripts of its bundle, reporting the outcome in alerts (none with -quiet).
#include "uninstaller.h"

#include <QApplication>

#include <cstdio>
#include <memory>

namespace {
bool haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}
} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const bool quiet = OVD::Uninstall::Uninstaller::isQuiet(arguments);

    // The alerts need a GUI; the quiet copy (the one pkexec starts as root, without a display)
    // runs without one.
    std::unique_ptr<QApplication> application;
    if (!quiet) {
        if (!haveDisplay()) {
            std::fprintf(stderr, "uninstaller: no display to ask on; run it with -quiet to uninstall without asking\n");
            return 1;
        }
        application = std::make_unique<QApplication>(argc, argv);
    }

    OVD::Uninstall::Uninstaller uninstaller(OVD::Uninstall::Uninstaller::Environment::current());
    return uninstaller.run(arguments);
}
