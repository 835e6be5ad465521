// pixavon-demofirmware: writes the demo firmware for the simulated Pixavon: a package, the bare
// images, or a whole device EEPROM.

#include "demofirmware.h"
#include "packagewriter.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace OVD::Pixavon::DemoFirmware;
using OVD::Pixavon::PackageTool::DeviceId;
using OVD::Pixavon::PackageTool::PackageImage;
using OVD::Pixavon::PackageTool::PackageWriter;

namespace {

// Keep this in step with the option loop in main(), which also takes -h and the long forms
// --output and --folder.
const char kHelp[] =
    "Usage: pixavon-demofirmware <command> [options]\n"
    "\n"
    "Demo firmware for the simulated Pixavon (never for a real device).\n"
    "\n"
    "Commands:\n"
    "  package -o PACKAGE [--release older|current] [--stored]\n"
    "      A firmware package with the Sonix image (part 1) and the processor image (part 2)\n"
    "      for USB device 0x2A7C5EE6, zlib-compressed unless --stored. Default release: current.\n"
    "  images -d FOLDER [--release older|current]\n"
    "      The bare images: sonix.bin, cpu.bin and constants.bin.\n"
    "  eeprom -o FILE [--release older|current] [--uuid HEX32]\n"
    "      A 32 MiB device EEPROM holding the release, serial patched from the UUID.\n"
    "  --help\n";

// Returns the exit code so that main() can report and leave in one statement. The code differs
// from the 1 used when writing fails.
int usage(const std::string& message)
{
    std::fprintf(stderr, "pixavon-demofirmware: %s\n(see pixavon-demofirmware --help)\n", message.c_str());
    return 64;
}

// Replaces an existing file. A failure part way can leave an incomplete file behind.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only on closing, so the result of fclose() counts too. It
    // stands first so that the file is closed even after a short write.
    return std::fclose(file) == 0 && written;
}

// Reads two hex digits per byte, in text order: "0a1b..." gives uuid[0] = 0x0a and uuid[1] = 0x1b.
// On failure the array may already be partly overwritten.
bool parseUuid(const std::string& text, std::array<uint8_t, 16>& uuid)
{
    // Keeps the reads below inside the text, the last of which starts at offset 30.
    if (text.size() != 32)
        return false;
    for (size_t i = 0; i < 16; ++i) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &value) != 1)
            return false;
        uuid[i] = static_cast<uint8_t>(value);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage("no command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    std::string output, folder;
    Generation generation = Generation::Current;
    bool stored = false;
    std::array<uint8_t, 16> uuid{};
    // Without --uuid the bytes are 0x10 to 0x1f, so the default is the same on every run.
    for (size_t i = 0; i < uuid.size(); ++i)
        uuid[i] = static_cast<uint8_t>(0x10 + i);
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Handled before the value check because it takes no value; otherwise it would fail as the
        // last argument or swallow the option after it.
        if (option == "--stored") {
            stored = true;
            continue;
        }
        if (!value)
            return usage("missing value for " + option);
        // Steps over the value, and the loop's own increment then reaches the next option. In
        // "package -o p --stored", i goes from 2 to 3 here and then to 4.
        ++i;
        // A value that does not fit, such as "--release newest" or a UUID of the wrong length,
        // matches no branch and ends in the last else. When an option is repeated, the later one
        // wins.
        if (option == "-o" || option == "--output")
            output = value;
        else if (option == "-d" || option == "--folder")
            folder = value;
        else if (option == "--release" && std::strcmp(value, "older") == 0)
            generation = Generation::Older;
        else if (option == "--release" && std::strcmp(value, "current") == 0)
            generation = Generation::Current;
        else if (option == "--uuid" && parseUuid(value, uuid))
            continue;
        else
            return usage("bad option " + option + " " + value);
    }

    const FirmwareSet set = makeFirmwareSet(generation);
    if (command == "package") {
        if (output.empty())
            return usage("package needs -o PACKAGE");
        // Vendor ID in the upper 16 bits, product ID in the lower: 0x2A7C and 0x5EE6 give the
        // 0x2A7C5EE6 of the help text. The cast applies before the shift, which makes it unsigned
        // 32-bit arithmetic.
        const DeviceId device{1, static_cast<uint32_t>(kVendorId) << 16 | kProductId};
        PackageImage sonix;
        sonix.data = set.sonix;
        sonix.version = set.sonixVersion;
        sonix.resourceId = kSonixResourceId;
        sonix.addressOffset = kSonixAddress;
        sonix.compress = !stored;
        sonix.devices = {device};
        PackageImage cpu;
        cpu.data = set.cpu;
        // The processor image carries its checksum as the version, whereas the Sonix image has a
        // version of its own.
        cpu.version = set.cpuChecksum;
        cpu.resourceId = kCpuResourceId;
        cpu.addressOffset = kCpuAddress;
        cpu.compress = !stored;
        cpu.devices = {device};
        PackageWriter writer;
        // Added in the order in which the help text numbers the parts.
        writer.add(sonix);
        writer.add(cpu);
        std::string error;
        if (!writer.writeFile(output, &error)) {
            std::fprintf(stderr, "pixavon-demofirmware: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (command == "images") {
        if (folder.empty())
            return usage("images needs -d FOLDER");
        // The folder has to exist, since fopen() creates none. The first failure stops the chain
        // and leaves the files written before it.
        if (!writeFile(folder + "/sonix.bin", set.sonix) || !writeFile(folder + "/cpu.bin", set.cpu) ||
            !writeFile(folder + "/constants.bin", set.constants)) {
            std::fprintf(stderr, "pixavon-demofirmware: cannot write into %s\n", folder.c_str());
            return 1;
        }
        return 0;
    }
    if (command == "eeprom") {
        if (output.empty())
            return usage("eeprom needs -o FILE");
        // The only command that uses the UUID; the others accept the option and ignore it.
        if (!writeFile(output, makeEeprom(generation, uuid))) {
            std::fprintf(stderr, "pixavon-demofirmware: cannot write %s\n", output.c_str());
            return 1;
        }
        return 0;
    }
    // Reached after the options have been parsed, so a bad option is reported ahead of an unknown
    // command.
    return usage("unknown command " + command);
}
