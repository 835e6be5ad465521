/*
 * Turns the arguments of pixavonctl into either a filled Options value or an error text, and
 * supplies the help and version texts. Nothing here prints or exits: the caller gets a
 * ParsedCommandLine and has to look at ok before using options. Parsing goes once from left to
 * right, first over the program's own options, then the command name, then that command's options
 * and device. Rules about combinations are checked at the end, since options may come in any
 * order. The help texts are plain constants, so a change to the accepted options has to be made in
 * them as well.
 */
#include "commandline.h"

namespace Pixavonctl {

namespace {

using Command = Options::Command;

// Shown when no single command is asked about. Like the other help texts it is converted with
// fromLatin1, so it must stay within Latin-1; UTF-8 characters would come out garbled.
const char kProgramHelp[] =
    "Usage: pixavonctl COMMAND [OPTIONS]\n"
    "\n"
    "Lists, inspects, updates and watches the Pixavons attached to this computer, with the\n"
    "firmware packages of the Pixavon Setup installation it belongs to.\n"
    "\n"
    "Commands:\n"
    "  list [--json | --quiet]     every attached Pixavon and its firmware state\n"
    "  info [DEVICE] [--json]      one Pixavon in detail, and the firmware package for it\n"
    "  update [DEVICE | --all] [--package FILE] [--no-verify] [--yes] [--json]\n"
    "                              brings the firmware of one or every Pixavon up to date\n"
    "  watch [--json]              prints arrivals and removals until interrupted\n"
    "  restore-data [DEVICE] [--yes]\n"
    "                              writes the device's own data kept on this computer back\n"
    "                              when it did not go back by itself\n"
    "\n"
    "DEVICE is a serial number or a UUID, or a prefix that only one of them starts with; with\n"
    "one Pixavon attached it may be left out. \"pixavonctl COMMAND --help\" describes a command.\n"
    "\n"
    "Options:\n"
    "  -h, --help      show this text\n"
    "  -V, --version   show the program's version\n"
    "\n"
    "Results go to standard output, errors (one line each) to standard error.\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  the update failed or was not confirmed (a signal: ended as it asks)\n"
    "  2  usage error\n"
    "  3  no such device\n"
    "  4  device not accessible\n"
    "  5  firmware package missing or damaged\n"
    "  6  device busy: an update is already running for it, here or in another program\n"
    "\n"
    "Environment:\n"
    "  PIXAVON_SIMULATOR   a preset name (older, current, two, ...): simulated Pixavons\n"
    "                      instead of USB\n";

// The synopsis gives --json and --quiet as alternatives, and parseCommandLine refuses the two
// together.
const char kListHelp[] =
    "Usage: pixavonctl list [--json | --quiet]\n"
    "\n"
    "Lists every attached Pixavon: serial number, bus location, installed release and part\n"
    "versions (marked * where the package's differ), and its state: \"up to date\",\n"
    "\"update available\", \"package damaged\", \"no firmware\" or \"not accessible\" (with what\n"
    "to do about it).\n"
    "\n"
    "Options:\n"
    "  --json          one JSON array with an object per Pixavon\n"
    "  -q, --quiet     serial numbers only, one per line\n"
    "  -h, --help      show this text\n";

const char kInfoHelp[] =
    "Usage: pixavonctl info [DEVICE] [--json]\n"
    "\n"
    "Shows one Pixavon in detail (serial number, UUID, location, model, release, part versions,\n"
    "state) and the firmware package that an update would use: its file, whether its digest\n"
    "and records check out, and the images it holds for the Pixavon with their versions.\n"
    "\n"
    "Options:\n"
    "  --json          one JSON object with \"device\" and \"package\"\n"
    "  -h, --help      show this text\n";

// --all, --no-verify and --package belong to update alone; the parser refuses them after any other
// command.
const char kUpdateHelp[] =
    "Usage: pixavonctl update [DEVICE | --all] [--package FILE] [--no-verify] [--yes] [--json]\n"
    "\n"
    "Brings the firmware of a Pixavon up to date: every part whose version differs from the\n"
    "package's is erased, written, read back (unless --no-verify) and stamped. On a terminal\n"
    "one line shows the step (erase, write, verify, stamp), the part, the percentage, the\n"
    "speed and the time left; otherwise a line is printed per step and per 10 percent. It\n"
    "asks before writing when standard input is a terminal, unless --yes is given; elsewhere\n"
    "it writes nothing without --yes (status 2).\n"
    "\n"
    "Ctrl-C (or SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU, or the\n"
    "end of the program reading the output) stops the update at the next safe point, and the\n"
    "program then ends as the signal asked; a second one, or no safe point within 30 s, ends it\n"
    "at once. Either way the update is offered again afterwards.\n"
    "\n"
    "Options:\n"
    "  --all           update every attached Pixavon, one after the other\n"
    "  --package FILE  use this package file instead of the installed one; it is checked\n"
    "                  with the package key before anything is written\n"
    "  --no-verify     do not read the written images back\n"
    "  -y, --yes       do not ask for confirmation\n"
    "  --json          one JSON object per line and event (start, phase, progress, outcome)\n"
    "  -h, --help      show this text\n";

// Here --yes means the same as for update, and these two commands are the only ones that accept
// it.
const char kRestoreDataHelp[] =
    "Usage: pixavonctl restore-data [DEVICE] [--yes]\n"
    "\n"
    "An update that is interrupted while it stamps a Pixavon's constants area leaves a copy of\n"
    "that area (the device's own data) on this computer, and writes it back when the device\n"
    "comes back. When the device then holds data that the interruption cannot explain, the\n"
    "copy is not written back by itself (\"pixavonctl info\" says so); this command writes it\n"
    "back anyway, replacing what the constants area holds. It asks first on a terminal; off\n"
    "a terminal it needs --yes.\n"
    "\n"
    "Options:\n"
    "  -y, --yes       write without asking\n"
    "  -h, --help      show this text\n";

// The parser lets watch take no device, so "watch X" fails with "watch takes no device".
const char kWatchHelp[] =
    "Usage: pixavonctl watch [--json]\n"
    "\n"
    "Prints a line for every Pixavon attached now and for every arrival and removal after\n"
    "that, until interrupted (Ctrl-C ends it with status 0).\n"
    "\n"
    "Options:\n"
    "  --json          one JSON object per line and event (\"arrived\", \"removed\")\n"
    "  -h, --help      show this text\n";

// The match is exact and case-sensitive, and command keeps its value when the name is unknown.
// "help" is missing on purpose of the parser: it is handled before this is called, and "help help"
// is an unknown command.
bool commandFromName(const QString& name, Command& command)
{
    if (name == QLatin1String("list"))
        command = Command::List;
    else if (name == QLatin1String("info"))
        command = Command::Info;
    else if (name == QLatin1String("update"))
        command = Command::Update;
    else if (name == QLatin1String("watch"))
        command = Command::Watch;
    else if (name == QLatin1String("restore-data"))
        command = Command::RestoreData;
    else
        return false;
    return true;
}

// Starts from a fresh result, so none of the options read before the mistake reach the caller, and
// ok is left at its default.
ParsedCommandLine failure(const QString& message)
{
    ParsedCommandLine parsed;
    parsed.error = message;
    return parsed;
}

} // namespace

// The switch has no default label, so a compiler that checks enum switches can point out a newly
// added command without a text.
QString helpText(Command command)
{
    switch (command) {
    case Command::List:
        return QString::fromLatin1(kListHelp);
    case Command::Info:
        return QString::fromLatin1(kInfoHelp);
    case Command::Update:
        return QString::fromLatin1(kUpdateHelp);
    case Command::Watch:
        return QString::fromLatin1(kWatchHelp);
    case Command::RestoreData:
        return QString::fromLatin1(kRestoreDataHelp);
    // Leaves the switch for the program's own help, which also serves a value outside the enum.
    case Command::None:
        break;
    }
    return QString::fromLatin1(kProgramHelp);
}

// PIXAVONCTL_VERSION has to be a string literal, as QStringLiteral takes nothing else. The text
// ends with its own newline.
QString versionText() { return QStringLiteral("pixavonctl (Pixavon Setup) %1\n").arg(QStringLiteral(PIXAVONCTL_VERSION)); }

// Expects the arguments without the program name, because the first one that is not an option is
// taken as the command. Each mistake returns at once, so only the first is reported.
ParsedCommandLine parseCommandLine(const QStringList& arguments)
{
    Options options;
    int at = 0;
    // Options before the command: only the program's own.
    for (; at < arguments.size(); ++at) {
        const QString& argument = arguments.at(at);
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            // Does not end the scan: "--help update" goes on to the command and yields help for
            // update, like "update --help".
            options.help = true;
        } else if (argument == QLatin1String("-V") || argument == QLatin1String("--version")) {
            options.version = true;
        } else if (argument.startsWith(QLatin1Char('-'))) {
            // A command's options are not accepted before its name, so "--json list" fails here.
            return failure(QStringLiteral("unknown option %1").arg(argument));
        } else {
            break;
        }
    }
    // Only options were given, or nothing at all. That is complete if help or the version was
    // asked for, and an error otherwise.
    if (at == arguments.size()) {
        if (!options.help && !options.version)
            return failure(QStringLiteral("no command given"));
        ParsedCommandLine parsed;
        parsed.ok = true;
        parsed.options = options;
        return parsed;
    }
    // Steps past the name, so that at stands on the first argument after it in both paths below.
    QString name = arguments.at(at++);
    if (name == QLatin1String("help")) {
        // "help [COMMAND]"
        options.help = true;
        // "help update" gives the same result as "update --help"; a bare "help" leaves the command
        // as it was and asks for the general text.
        if (at < arguments.size()) {
            if (!commandFromName(arguments.at(at), options.command))
                return failure(QStringLiteral("unknown command \"%1\"").arg(arguments.at(at)));
            ++at;
        }
        if (at < arguments.size())
            return failure(QStringLiteral("unexpected argument \"%1\"").arg(arguments.at(at)));
        ParsedCommandLine parsed;
        parsed.ok = true;
        parsed.options = options;
        return parsed;
    }
    if (!commandFromName(name, options.command))
        return failure(QStringLiteral("unknown command \"%1\"").arg(name));

    const Command command = options.command;
    // The commands that act on one Pixavon. For the others, list and watch, a plain argument is an
    // error.
    const bool takesDevice = command == Command::Info || command == Command::Update || command == Command::RestoreData;
    // Set by a first "--", after which everything is a device name. This allows a name that starts
    // with a dash, as in "info -- -X1"; a second "--" would itself be taken as a name.
    bool optionsEnded = false;
    for (; at < arguments.size(); ++at) {
        QString argument = arguments.at(at);
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // A lone "-" counts as a name too, not as an option.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            if (!takesDevice)
                return failure(QStringLiteral("%1 takes no device").arg(name));
            if (!options.device.isEmpty())
                return failure(QStringLiteral("only one device may be named"));
            // An empty device string stands for no device named, here and in the checks above and
            // below. Accepting an empty argument would make it look as if the name had been left
            // out.
            if (argument.isEmpty())
                return failure(QStringLiteral("an empty device name"));
            options.device = argument;
            continue;
        }
        QString value;
        bool hasValue = false;
        if (argument.startsWith(QLatin1String("--"))) {
            // Splits a long option at its first equals sign, so "--package=a=b" gives the value
            // "a=b". Short options are not split: "-y=1" stays whole and is refused as unknown.
            const int equals = argument.indexOf(QLatin1Char('='));
            if (equals > 0) {
                // The value has to be copied out before the next statement shortens the argument
                // it is read from.
                value = argument.mid(equals + 1);
                argument = argument.left(equals);
                hasValue = true;
            }
        }
        auto refuseValue = [&]() -> bool { return hasValue; };
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            options.help = true;
        } else if (argument == QLatin1String("--json")) {
            options.json = true;
        } else if ((argument == QLatin1String("-q") || argument == QLatin1String("--quiet")) && command == Command::List) {
            options.quiet = true;
        } else if (argument == QLatin1String("--all") && command == Command::Update) {
            options.all = true;
        } else if ((argument == QLatin1String("-y") || argument == QLatin1String("--yes")) &&
                   (command == Command::Update || command == Command::RestoreData)) {
            options.yes = true;
        } else if (argument == QLatin1String("--no-verify") && command == Command::Update) {
            options.noVerify = true;
        } else if (argument == QLatin1String("--package") && command == Command::Update) {
            // Without an equals sign the next argument is the value, taken as it stands even if it
            // starts with a dash. Advancing at keeps the loop from reading it again as a device.
            if (!hasValue) {
                if (at + 1 >= arguments.size())
                    return failure(QStringLiteral("--package needs a file"));
                value = arguments.at(++at);
            }
            // Catches both "--package=" and an empty separate argument.
            if (value.isEmpty())
                return failure(QStringLiteral("--package needs a file"));
            options.package = value;
            // Skips the check after the chain, which refuses values and is meant for the plain
            // switches.
            continue;
        } else {
            return failure(QStringLiteral("%1 has no option %2").arg(name, argument));
        }
        // Reached only by switches, so "--json=1" ends here. The message names the option without
        // its value, as the argument was shortened above.
        if (refuseValue())
            return failure(QStringLiteral("%1 takes no value").arg(argument));
    }
    // With --help these conflicts do not matter, so "update X --all --help" still shows the help.
    // Unknown options have already failed by then, help or not.
    if (!options.help) {
        if (options.all && !options.device.isEmpty())
            return failure(QStringLiteral("name a device or give --all, not both"));
        if (options.quiet && options.json)
            return failure(QStringLiteral("--quiet and --json do not go together"));
    }
    ParsedCommandLine parsed;
    parsed.ok = true;
    parsed.options = options;
    return parsed;
}

} // namespace Pixavonctl
