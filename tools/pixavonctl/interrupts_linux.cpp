#include "interrupts.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace Pixavonctl {

namespace {

int pipeEnds[2] = {-1, -1};

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    ssize_t written = write(pipeEnds[1], &byte, 1);
    (void)written; // a full pipe already holds enough interrupts to act on
    errno = savedErrno;
}

} // namespace

bool Interrupts::install()
{
    if (notifier)
        return true;
    if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed terminal (SIGHUP) or a reader of the output that went away (SIGPIPE, e.g. "| head")
    // would otherwise end the program wherever it is, in the middle of a write.
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        if (sigaction(signalNumber, &action, nullptr) != 0)
            return false;
    }
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &Interrupts::readPipe);
    return true;
}

void Interrupts::readPipe()
{
    unsigned char bytes[64];
    for (;;) {
        const ssize_t count = read(pipeEnds[0], bytes, sizeof bytes);
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i)
            emit interrupted(bytes[i]);
    }
}

} // namespace Pixavonctl
