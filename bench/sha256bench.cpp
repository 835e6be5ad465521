// Throughput of our SHA-256 against `openssl dgst -sha256` on the same file, in one run: both
// read the file from the page cache, alternating, and the speed ratio is the median of each
// run's own ratio (the two of a run meet the same machine load, which drifts between runs). Ours reads the
// file in 64 KiB pieces as the tool does; the package reader's way (the whole file read into
// memory first, then hashed) is shown beside it.
// Usage: pixavon-bench-sha256 [megabytes=256] [runs=5]

#include "sha2.h"

#include "median.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using Clock = std::chrono::steady_clock;

using Bench::median;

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

// Ours, streamed: 64 KiB reads, each hashed as it arrives.
double oursStreamed(const char* path, std::string& digestText)
{
    const auto start = Clock::now();
    std::vector<uint8_t> buffer(64 * 1024);
    OVDFirmwarePackage::Sha2 sha;
    FILE* file = std::fopen(path, "rb");
    size_t got = 0;
    while (file && (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
        sha.update(buffer.data(), got);
    if (file)
        std::fclose(file);
    uint8_t digest[OVDFirmwarePackage::Sha2::kDigestLength];
    sha.finish(digest);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    digestText = hex(digest);
    return seconds;
}

// Ours, the package reader's way: the whole file read into memory, then hashed.
double oursWhole(const char* path, size_t length, std::string& digestText)
{
    const auto start = Clock::now();
    std::vector<uint8_t> buffer(length);
    FILE* file = std::fopen(path, "rb");
    const size_t got = file ? std::fread(buffer.data(), 1, length, file) : 0;
    if (file)
        std::fclose(file);
    uint8_t digest[OVDFirmwarePackage::Sha2::kDigestLength];
    OVDFirmwarePackage::Sha2().getSha2(buffer.data(), got, digest);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    digestText = hex(digest);
    return seconds;
}

double tool(const char* path, std::string& line)
{
    const auto start = Clock::now();
    const std::string command = std::string("openssl dgst -sha256 -r ") + path;
    FILE* pipe = popen(command.c_str(), "r");
    char text[256] = {};
    const bool read = pipe && std::fgets(text, sizeof text, pipe);
    if (pipe)
        pclose(pipe);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    line = read ? text : "";
    return read ? seconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const size_t length = megabytes * 1024 * 1024;
    char path[] = "/tmp/pixavon-sha256-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("mkstemp");
        return 1;
    }
    {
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
    }
    close(fd);

    std::vector<double> ourTimes, wholeTimes, toolTimes, ourRatios, wholeRatios;
    bool same = true;
    for (int run = 0; run < runs; ++run) {
        std::string ourDigest, wholeDigest, line;
        // Every other run the tool goes first, so neither side always meets a warmed-up machine.
        double seconds = run % 2 ? tool(path, line) : 0;
        ourTimes.push_back(oursStreamed(path, ourDigest));
        wholeTimes.push_back(oursWhole(path, length, wholeDigest));
        same = same && wholeDigest == ourDigest;
        if (run % 2 == 0)
            seconds = tool(path, line);
        if (seconds < 0) {
            std::fprintf(stderr, "openssl dgst did not run\n");
            unlink(path);
            return 1;
        }
        toolTimes.push_back(seconds);
        ourRatios.push_back(seconds / ourTimes.back());
        wholeRatios.push_back(seconds / wholeTimes.back());
        same = same && line.compare(0, ourDigest.size(), ourDigest) == 0;
    }
    unlink(path);

    const double ourSeconds = median(ourTimes);
    const double toolSeconds = median(toolTimes);
    const double wholeSeconds = median(wholeTimes);
    const double mb = static_cast<double>(length) / (1024.0 * 1024.0);
    std::printf("SHA-256 over %zu MiB, medians of %d runs\n", megabytes, runs);
    std::printf("  ours, streamed    : %8.3f s  %8.1f MiB/s\n", ourSeconds, mb / ourSeconds);
    std::printf("  ours, whole file  : %8.3f s  %8.1f MiB/s\n", wholeSeconds, mb / wholeSeconds);
    std::printf("  openssl dgst      : %8.3f s  %8.1f MiB/s\n", toolSeconds, mb / toolSeconds);
    std::printf("  speed ours/openssl: %8.2f (goal at least 0.9); whole file in memory: %.2f\n",
                median(ourRatios), median(wholeRatios));
    std::printf("  digests %s\n", same ? "agree" : "DIFFER");
    return same ? 0 : 1;
}
