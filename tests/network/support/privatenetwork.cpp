/*
 * Puts the calling process into a fresh network namespace and raises its loopback interface.
 */
#include "privatenetwork.h"

#include <cerrno>
#include <cstring>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

QString enterPrivateNetwork()
{
    if (unshare(CLONE_NEWNET) != 0)
        return QString::fromLocal8Bit(strerror(errno));
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return QString::fromLocal8Bit(strerror(errno));
    ifreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    QString error;
    if (ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        // The flags are read first and IFF_UP is added to them, because SIOCSIFFLAGS replaces the
        // whole set.
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        if (ioctl(fd, SIOCSIFFLAGS, &request) != 0)
            error = QString::fromLocal8Bit(strerror(errno));
    } else {
        error = QString::fromLocal8Bit(strerror(errno));
    }
    // Any error text is already taken, so close() may change errno.
    close(fd);
    return error;
}
