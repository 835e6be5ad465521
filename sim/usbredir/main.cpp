// pixavon-usbredir: simulated Pixavons on release 1.1 served to a virtual machine's usb-redir
// devices, one device per socket, and a control socket for the tests inside the machine
// (rigcontrol.h). A test tool only: it is never built into a shipped program.
//
//   pixavon-usbredir --control SOCKET --device SOCKET [--device SOCKET ...] [--absent N ...]
//
// Every socket is a Unix socket this program listens on, for the machine to connect to. The Nth
// device has the Nth preset UUID and is plugged in at start unless --absent N. "ready" on
// standard output says the sockets listen. The program ends on SIGTERM or SIGINT, or when
// every connection it had has ended.

#include "rigcontrol.h"
#include "simulatorpresets.h"
#include "usbredirchannel.h"

#include <poll.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace OVD::Sim;

namespace {

volatile sig_atomic_t s_stop = 0;

void stop(int)
{
    s_stop = 1;
}

int listenOn(const std::string& path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "pixavon-usbredir: socket path too long: %s\n", path.c_str());
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        std::fprintf(stderr, "pixavon-usbredir: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
        return -1;
    }
    return fd;
}

int usage()
{
    std::fprintf(stderr, "usage: pixavon-usbredir --control SOCKET --device SOCKET [--device SOCKET ...] "
                         "[--absent N ...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string controlPath;
    std::vector<std::string> devicePaths;
    std::set<size_t> absent;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--control")
            controlPath = argv[i + 1];
        else if (option == "--device")
            devicePaths.push_back(argv[i + 1]);
        else if (option == "--absent")
            absent.insert(size_t(std::strtoul(argv[i + 1], nullptr, 10)));
        else
            return usage();
    }
    if (argc % 2 == 0 || controlPath.empty() || devicePaths.empty())
        return usage();

    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);
    std::signal(SIGPIPE, SIG_IGN);

    auto bus = std::make_shared<SimulatedBus>();
    std::vector<std::shared_ptr<SimulatedPixavon>> devices;
    std::vector<std::unique_ptr<UsbredirChannel>> channels;
    std::vector<int> listeners;
    for (size_t i = 0; i < devicePaths.size(); ++i) {
        devices.push_back(SimulatorPresets::makePixavon(SimulatorPresets::Firmware::Older,
                                                        SimulatorPresets::presetUuid(int(i)), 0.0));
        if (!absent.count(i))
            bus->plug(devices.back());
        channels.push_back(std::make_unique<UsbredirChannel>(bus, devices.back()));
        listeners.push_back(listenOn(devicePaths[i]));
    }
    RigControl control(bus, devices);
    const int controlListener = listenOn(controlPath);
    for (int fd : listeners) {
        if (fd < 0)
            return 1;
    }
    if (controlListener < 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);

    bool everConnected = false;
    while (!s_stop) {
        std::vector<pollfd> fds;
        bool pending = false;
        for (size_t i = 0; i < channels.size(); ++i) {
            UsbredirChannel& channel = *channels[i];
            if (channel.isOpen()) {
                fds.push_back({channel.socket(), short(POLLIN | (channel.wantsToWrite() ? POLLOUT : 0)), 0});
                pending = pending || channel.hasPendingTransfers();
            } else {
                fds.push_back({listeners[i], POLLIN, 0});
            }
        }
        fds.push_back({control.socket() >= 0 ? control.socket() : controlListener, POLLIN, 0});
        if (everConnected && control.socket() < 0 &&
            std::none_of(channels.begin(), channels.end(), [](const auto& c) { return c.get()->isOpen(); }))
            break;
        // A transfer that waits for data is offered again every millisecond, as a host
        // controller asks a NAKing endpoint again.
        const int ready = ::poll(fds.data(), fds.size(), pending ? 1 : 200);
        if (ready < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < channels.size(); ++i) {
            UsbredirChannel& channel = *channels[i];
            const short events = fds[i].revents;
            if (!events)
                continue;
            if (fds[i].fd == listeners[i]) {
                const int socket = ::accept4(listeners[i], nullptr, nullptr, SOCK_CLOEXEC);
                if (socket >= 0) {
                    channel.start(socket);
                    everConnected = true;
                }
                continue;
            }
            if (events & POLLOUT)
                channel.onWritable();
            if (events & (POLLIN | POLLHUP | POLLERR))
                channel.onReadable();
        }
        const pollfd& controlFd = fds.back();
        if (controlFd.revents) {
            if (controlFd.fd == controlListener) {
                const int socket = ::accept4(controlListener, nullptr, nullptr, SOCK_CLOEXEC);
                if (socket >= 0)
                    control.start(socket);
            } else {
                control.onReadable();
            }
        }
        for (auto& channel : channels)
            channel->service();
    }
    return 0;
}
