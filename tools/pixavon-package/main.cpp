// pixavon-package: writes, inspects and verifies firmware package files.

#include "firmwareunpacker.h"
#include "packagewriter.h"
#include "resource.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace OVDFirmwarePackage;
using OVD::Pixavon::PackageTool::DeviceId;
using OVD::Pixavon::PackageTool::PackageImage;
using OVD::Pixavon::PackageTool::PackageWriter;

namespace {

// Status for every command line mistake; create also returns it when an image file cannot be read.
constexpr int kUsageError = 64;

// Written with fputs, not as a format string, so a percent sign in it needs no escaping. The
// option names and ranges here have to be kept in step by hand with the parsing in create, inspect
// and verify.
const char kHelp[] =
    "Usage: pixavon-package <command> [options]\n"
    "\n"
    "Commands:\n"
    "  create -o PACKAGE IMAGE-OPTIONS...\n"
    "      Writes a package. Each --image starts a new record; the options after it apply to it:\n"
    "        --image FILE          image file to store\n"
    "        --resource-id N       firmware part index (0-255)\n"
    "        --target-id N         EEPROM number that receives the image (0-255)\n"
    "        --address N           byte address inside the target memory\n"
    "        --version N           image version (32-bit)\n"
    "        --flags N             format flags: bit 0 XSVF, bit 1 XMEGA, neither BINARY\n"
    "        --format NAME         binary, xsvf or xmega (sets --flags)\n"
    "        --compress            store the image zlib-compressed (default: as is)\n"
    "        --target-sub-id N     write 20-byte device headers carrying this sub id\n"
    "        --device TYPE:ID      device header, repeatable; TYPE is pci, usb or rev, ID a\n"
    "                              32-bit number (for usb: vendor << 16 | product)\n"
    "  inspect [--headers-only] --device TYPE:ID PACKAGE\n"
    "      Lists the resources meant for one device. The full mode checks the digest and\n"
    "      the data; --headers-only reads the record headers alone.\n"
    "  verify PACKAGE\n"
    "      Checks the digest and the structure of every record.\n"
    "  --help\n"
    "      Shows this text.\n"
    "\n"
    "Numbers may be decimal or 0x-prefixed hexadecimal. On a package error the error text is\n"
    "printed and the exit status is the error code; usage errors exit with 64.\n";

// Hands back the exit status so that a command can stop with "return usage(...)" in one statement.
// The text goes to standard error, which keeps standard output for results.
int usage(const std::string& message)
{
    std::fprintf(stderr, "pixavon-package: %s\n(see pixavon-package --help)\n", message.c_str());
    return kUsageError;
}

// Accepts text only if all of it is one number from 0 to limit, the limit included; on failure
// value keeps what it had. Base 0 lets the prefix choose the base: "0x10" is 16 and "10" is 10.
bool parseNumber(const char* text, uint64_t limit, uint64_t& value)
{
    // strtoull reports no error for empty text, which would then pass as 0. It also accepts a
    // minus sign and wraps the result, so "-18446744073709551615" would come back as 1.
    if (!text || !*text || *text == '-')
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // make a good number fail.
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 0);
    // end points at the first character that was not used: for "12k" that is the k, and the number
    // is refused.
    if (errno != 0 || *end != '\0' || parsed > limit)
        return false;
    value = parsed;
    return true;
}

// Splits "usb:0x12345678" at the first colon into a type and an id. The type is stored before the
// id is checked, so after a failure device may be half changed and must not be used.
bool parseDevice(const std::string& text, DeviceId& device)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string type = text.substr(0, colon);
    if (type == "pci")
        device.type = PCI;
    else if (type == "usb")
        device.type = USB;
    else if (type == "rev")
        device.type = REV;
    else
        return false;
    uint64_t id = 0;
    // The pointer starts just after the colon. For "pci:" that is the terminating zero, which
    // parseNumber refuses as empty text.
    if (!parseNumber(text.c_str() + colon + 1, 0xFFFFFFFFu, id))
        return false;
    device.id = static_cast<uint32_t>(id);
    return true;
}

// Reads the whole file in blocks and replaces what out held. An empty file counts as success and
// leaves out empty, so a caller that needs content has to test for it. After a read error out may
// hold the part read so far.
bool readFile(const std::string& path, std::vector<uint8_t>& out)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    out.clear();
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart,
    // and it has to be asked before the file is closed.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// Prints the text that belongs to the code and returns the code as a number, which the commands
// pass on as the exit status.
int failWith(ErrorCode code, const std::string& detail = std::string())
{
    if (detail.empty())
        std::fprintf(stderr, "%s\n", FirmwarePackageErrorString(code));
    else
        std::fprintf(stderr, "%s: %s\n", FirmwarePackageErrorString(code), detail.c_str());
    return static_cast<int>(code);
}

// Collects images from left to right: an option describes the latest --image before it. With
// "--image a --version 2 --image b" only a gets version 2. Nothing is written until the whole
// command line has been accepted.
int create(int argc, char** argv)
{
    std::string output;
    PackageWriter writer;
    std::vector<PackageImage> images;
    for (int i = 0; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Handled before the value check because it takes no value. Further down it would swallow
        // the argument after it, or be refused when it comes last.
        if (option == "--compress") {
            if (images.empty())
                return usage("--compress before --image");
            images.back().compress = true;
            continue;
        }
        if (!value)
            return usage("missing value for " + option);
        // Every option from here on has a value, so the loop steps over it once for all the
        // branches below.
        ++i;
        if (option == "-o" || option == "--output") {
            output = value;
            continue;
        }
        if (option == "--image") {
            PackageImage image;
            // The file is read while the arguments are parsed, so an unreadable image ends the
            // command before any output exists.
            if (!readFile(value, image.data))
                return usage(std::string("cannot read image ") + value);
            images.push_back(image);
            continue;
        }
        if (images.empty())
            return usage(option + " before --image");
        // Taken afresh for each option, since a push_back for a later --image may move the
        // elements and leave an older reference dangling.
        PackageImage& image = images.back();
        uint64_t number = 0;
        if (option == "--device") {
            DeviceId device;
            if (!parseDevice(value, device))
                return usage(std::string("bad device ") + value + " (expected pci|usb|rev:ID)");
            image.devices.push_back(device);
        } else if (option == "--format") {
            const std::string name = value;
            // The names replace the whole flags value, just as --flags does, so the later of the
            // two options on the command line decides.
            if (name == "binary")
                image.flags = 0;
            else if (name == "xsvf")
                image.flags = 1;
            else if (name == "xmega")
                image.flags = 2;
            else
                return usage("bad format " + name);
        } else if (option == "--resource-id" || option == "--target-id" || option == "--flags") {
            // These fields are one byte wide. The limit makes 256 an error, where the casts below
            // would turn it into 0.
            if (!parseNumber(value, 0xFF, number))
                return usage("bad value for " + option + ": " + value);
            if (option == "--resource-id")
                image.resourceId = static_cast<uint8_t>(number);
            else if (option == "--target-id")
                image.targetId = static_cast<uint8_t>(number);
            else
                image.flags = static_cast<uint8_t>(number);
        } else if (option == "--address" || option == "--version" || option == "--target-sub-id") {
            if (!parseNumber(value, 0xFFFFFFFFu, number))
                return usage("bad value for " + option + ": " + value);
            if (option == "--address")
                image.addressOffset = static_cast<uint32_t>(number);
            else if (option == "--version")
                image.version = static_cast<uint32_t>(number);
            else {
                // Recorded apart from the number, so that an explicit sub id of 0 differs from
                // none given.
                image.withTargetSubId = true;
                image.targetSubId = static_cast<uint32_t>(number);
            }
        } else {
            return usage("unknown option " + option);
        }
    }
    // Tested after the loop because -o may stand anywhere, even after the last image.
    if (output.empty())
        return usage("create needs -o PACKAGE");
    if (images.empty())
        return usage("create needs at least one --image");
    for (const PackageImage& image : images)
        writer.add(image);
    std::string error;
    // The writer explains a failure in text and not as an ErrorCode, hence the plain status 1.
    if (!writer.writeFile(output, &error)) {
        std::fprintf(stderr, "pixavon-package: %s\n", error.c_str());
        return 1;
    }
    std::printf("Wrote %s: %zu record(s)\n", output.c_str(), images.size());
    return 0;
}

// Options and the package path may come in either order. If --device is repeated, the last one
// counts.
int inspect(int argc, char** argv)
{
    bool headersOnly = false;
    bool haveDevice = false;
    DeviceId device;
    std::string path;
    for (int i = 0; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--headers-only") {
            headersOnly = true;
        } else if (option == "--device") {
            // The index is tested first, so parseDevice is not given an argument past the end.
            if (i + 1 >= argc || !parseDevice(argv[i + 1], device))
                return usage("--device needs pci|usb|rev:ID");
            haveDevice = true;
            ++i;
        } else if (!option.empty() && option[0] == '-') {
            return usage("unknown option " + option);
        } else if (path.empty()) {
            path = option;
        } else {
            return usage("inspect takes one package");
        }
    }
    if (path.empty() || !haveDevice)
        return usage("inspect needs --device TYPE:ID and a package");
    FirmwareUnpacker unpacker;
    unpacker.init(path);
    ResourceList resources;
    const DeviceIdType type = static_cast<DeviceIdType>(device.type);
    // Both queries fill the same list, so the error handling and printing below serve either mode.
    const ErrorCode code = headersOnly ? unpacker.queryHeaders(type, device.id, resources)
                                       : unpacker.queryResources(type, device.id, resources);
    if (code != OK)
        return failWith(code);
    DumpResourceListInfo(resources);
    // The list is released only after DumpResourceListInfo has read it.
    FreeResourceList(resources);
    return 0;
}

// Checks from the outside in: file size, digest, then each record with its device headers and
// data. The first failure ends the walk and its code becomes the exit status.
int verify(int argc, char** argv)
{
    if (argc != 1 || argv[0][0] == '-')
        return usage("verify takes one package");
    const std::string path = argv[0];
    std::vector<uint8_t> bytes;
    // An empty file is reported as an access failure.
    if (!readFile(path, bytes) || bytes.empty())
        return failWith(FileAccessFailed, path);
    // Must come before the cast to 32 bits below, which would cut a larger size to its low part.
    if (bytes.size() > 0xFFFFFFFFu || bytes.size() < FirmwareUnpacker::kMinimumBlobLength)
        return failWith(InvalidBlobLength, std::to_string(bytes.size()) + " bytes");
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    // Done before any header is read, so damaged bytes are reported as a digest failure and not as
    // some odd header error.
    if (!FirmwareUnpacker::binaryDataChecksum(bytes.data(), size))
        return failWith(ChecksumFailed);

    // Walk every record and every device header, not only those of one device.
    uint32_t offset = FirmwareUnpacker::kDigestLength;
    int records = 0;
    // No record may reach past size, so the walk ends exactly at the end of the file.
    while (offset < size) {
        const std::string where = "record " + std::to_string(records + 1) + " at offset " + std::to_string(offset);
        ResourceInfoHeader header;
        // The order matters: the space left is tested before the header is read, and recordLength
        // is used only once unpacking succeeded. The sum is made in 64 bits because in 32 bits
        // 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass.
        if (size - offset < FirmwareUnpacker::kResourceHeaderLength ||
            !FirmwareUnpacker::unpackResourceHeader(&bytes[offset], header) ||
            static_cast<uint64_t>(offset) + header.recordLength > size)
            return failWith(InvalidResourceHeader, where);
        // headerLength spans the fixed record header and the device headers after it, so the image
        // data starts here.
        const uint32_t dataStart = offset + header.headerLength;
        for (uint32_t at = offset + FirmwareUnpacker::kResourceHeaderLength; at < dataStart;) {
            DeviceInfoHeader device;
            if (size - at < FirmwareUnpacker::kDeviceHeaderReadLength ||
                !FirmwareUnpacker::unpackDeviceHeader(&bytes[at], device))
                return failWith(InvalidDeviceHeader, where);
            // Device headers differ in length, so each one tells where the next begins.
            at += device.length;
        }
        Resource resource;
        resource.compressed = header.compressed;
        resource.uncompressedLength = header.uncompressedLength;
        const uint32_t stored = header.recordLength - header.headerLength;
        uint8_t* copy = new uint8_t[stored];
        std::memcpy(copy, &bytes[dataStart], stored);
        resource.setData(copy, stored);
        // A null result means that the stored bytes do not give the length the header declares.
        // This finds a wrongly built record even when the digest is right.
        if (!resource.getResourceData())
            return failWith(InvalidResourceHeader, where + ": data does not match its declared length");
        offset += header.recordLength;
        ++records;
    }
    std::printf("%s: OK, %d record(s)\n", path.c_str(), records);
    return 0;
}

} // namespace

// Each command gets the arguments after its name, so index 0 is its first own argument. Help is
// recognised only in the place of the command.
int main(int argc, char** argv)
{
    if (argc < 2)
        return usage("no command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (command == "create")
        return create(argc - 2, argv + 2);
    if (command == "inspect")
        return inspect(argc - 2, argv + 2);
    if (command == "verify")
        return verify(argc - 2, argv + 2);
    return usage("unknown command " + command);
}
