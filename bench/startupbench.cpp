// Time to the first shown window of the real program against a bare Qt Widgets window, under the
// same X server: each program is started with a hook preloaded (libpixavon-bench-firstexpose)
// that notes the moment its first window is exposed and makes it quit. The real program runs as
// the demo (the demo bundle with a simulated Pixavon) and without the simulator (the bundle,
// libusb); the programs take turns, and the medians are compared. The utility asks Qt for plain
// raster windows (it draws nothing with OpenGL), which spares it the GL stack's loading; a second
// bare window that does the same is timed too, so the utility's own start-up work shows apart.
// Usage (under a display or xvfb-run): pixavon-bench-startup [runs=7]

#include "median.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using Bench::median;

namespace {

long long monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Program {
    const char* name;
    std::string path;
    std::vector<std::string> environment;  // added to ours
    std::vector<double> seconds;
};

// Starts the program, waits for it to quit (at most 60 s) and returns the time from the start to
// its first expose, or a negative value.
double runOnce(const Program& program, const std::string& hook, const std::string& marker)
{
    std::remove(marker.c_str());
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("PIXAVON_SIMULATOR=", 0) != 0 && entry.rfind("LD_PRELOAD=", 0) != 0)
            variables.push_back(entry);
    }
    variables.push_back("LD_PRELOAD=" + hook);
    variables.push_back("PIXAVON_BENCH_FIRST_EXPOSE=" + marker);
    variables.insert(variables.end(), program.environment.begin(), program.environment.end());
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = program.path;
    char* argv[] = {path.data(), nullptr};

    // The programs' own output (Qt's warnings) is not the benchmark's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const long long start = monotonicNs();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    for (int waited = 0;; waited += 10) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (waited > 60000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    std::ifstream in(marker);
    long long exposed = 0;
    if (!(in >> exposed))
        return -1;
    return (exposed - start) / 1.0e9;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    const std::string build = PIXAVON_BUILD_DIR;
    const std::string hook = build + "/bin/libpixavon-bench-firstexpose.so";
    const std::string marker = "/tmp/pixavon-bench-expose-" + std::to_string(getpid());
    std::vector<Program> programs = {
        {"bare Qt window", build + "/bin/pixavon-bench-barewindow", {}, {}},
        {"demo (simulated Pixavon)", build + "/demo-bundle/bin/SetupUtility", {"PIXAVON_SIMULATOR=older-realistic"}, {}},
        {"bare Qt window", build + "/bin/pixavon-bench-barewindow", {}, {}},
        {"no simulator", build + "/bundle/bin/SetupUtility", {}, {}},
        {"bare raster-only window", build + "/bin/pixavon-bench-barewindow", {"PIXAVON_BENCH_RASTER=1"}, {}},
    };
    // A first start of each warms the page cache; it is not counted.
    for (const Program& program : programs) {
        if (runOnce(program, hook, marker) < 0) {
            std::fprintf(stderr, "%s (%s) did not show a window\n", program.name, program.path.c_str());
            return 1;
        }
    }
    for (int run = 0; run < runs; ++run) {
        for (Program& program : programs) {
            const double seconds = runOnce(program, hook, marker);
            if (seconds < 0) {
                std::fprintf(stderr, "%s did not show a window\n", program.name);
                return 1;
            }
            program.seconds.push_back(seconds);
        }
    }
    std::remove(marker.c_str());

    std::vector<double> bare = programs[0].seconds;
    bare.insert(bare.end(), programs[2].seconds.begin(), programs[2].seconds.end());
    const double bareMedian = median(bare);
    std::printf("Time to the first shown window, medians of %d runs each, taking turns\n", runs);
    const double rasterMedian = median(programs[4].seconds);
    std::printf("  bare Qt window           : %7.3f s\n", bareMedian);
    std::printf("  bare raster-only window  : %7.3f s\n", rasterMedian);
    for (int i : {1, 3}) {
        const double m = median(programs[i].seconds);
        std::printf("  %-25s: %7.3f s  ratio to the bare window: %5.2f (goal at most 1.3); to the raster-only one: %5.2f\n",
                    programs[i].name, m, m / bareMedian, m / rasterMedian);
    }
    return 0;
}
