// pixavonctl: lists, inspects, updates and watches Pixavons from a terminal, over the same USB
// stack and firmware engine as the Pixavon Setup window.

#include "commandline.h"
#include "exitstatus.h"
#include "program.h"

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char* argv[])
{
    std::atexit(Pixavonctl::endAsSignalled);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const Pixavonctl::ParsedCommandLine parsed = Pixavonctl::parseCommandLine(arguments);
    if (!parsed.ok) {
        Pixavonctl::printError(parsed.error + QStringLiteral(" (see pixavonctl --help)"));
        return Pixavonctl::UsageError;
    }
    if (parsed.options.help) {
        Pixavonctl::printOut(Pixavonctl::helpText(parsed.options.command));
        return Pixavonctl::Done;
    }
    if (parsed.options.version) {
        Pixavonctl::printOut(Pixavonctl::versionText());
        return Pixavonctl::Done;
    }
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pixavonctl"));
    Pixavonctl::Program program(parsed.options);
    return program.run();
}
