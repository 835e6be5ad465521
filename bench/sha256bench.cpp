// Throughput of our SHA-256 against the system's sha256sum on the same file, in one run.
// Usage: pixavon-bench-sha256 [megabytes=256]

#include "sha2.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

std::string hex(const uint8_t* digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < OVDFirmwarePackage::Sha2::kDigestLength; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const size_t length = megabytes * 1024 * 1024;
    char path[] = "/tmp/pixavon-sha256-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    std::vector<uint8_t> data(length);
    uint32_t x = 0x12345678;
    for (size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<uint8_t>(x);
    }
    if (write(fd, data.data(), length) != static_cast<ssize_t>(length)) {
        std::perror("write");
        close(fd);
        unlink(path);
        return 1;
    }
    close(fd);

    // Both read the file from the page cache: ours reads it into memory and hashes it.
    const auto ourStart = Clock::now();
    std::vector<uint8_t> buffer(length);
    FILE* file = std::fopen(path, "rb");
    const size_t got = file ? std::fread(buffer.data(), 1, length, file) : 0;
    if (file)
        std::fclose(file);
    uint8_t digest[OVDFirmwarePackage::Sha2::kDigestLength];
    OVDFirmwarePackage::Sha2().getSha2(buffer.data(), got, digest);
    const double ourSeconds = std::chrono::duration<double>(Clock::now() - ourStart).count();

    const auto toolStart = Clock::now();
    const std::string command = std::string("sha256sum ") + path;
    FILE* tool = popen(command.c_str(), "r");
    char line[256] = {};
    if (!tool || !std::fgets(line, sizeof line, tool)) {
        std::fprintf(stderr, "sha256sum did not run\n");
        if (tool)
            pclose(tool);
        unlink(path);
        return 1;
    }
    pclose(tool);
    const double toolSeconds = std::chrono::duration<double>(Clock::now() - toolStart).count();
    unlink(path);

    const std::string ours = hex(digest);
    const bool same = std::string(line).compare(0, ours.size(), ours) == 0;
    const double mb = static_cast<double>(length) / (1024.0 * 1024.0);
    std::printf("SHA-256 over %zu MiB\n", megabytes);
    std::printf("  ours      : %8.3f s  %8.1f MiB/s\n", ourSeconds, mb / ourSeconds);
    std::printf("  sha256sum : %8.3f s  %8.1f MiB/s\n", toolSeconds, mb / toolSeconds);
    std::printf("  ours / sha256sum throughput: %.2f\n", toolSeconds / ourSeconds);
    std::printf("  digests %s\n", same ? "agree" : "DIFFER");
    return same ? 0 : 1;
}
