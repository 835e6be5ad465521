/*
 * Runs a program with fork and execve and waits for it to end. run() prepares the argument and
 * environment arrays, the group list and the sealed inputs in the parent, so that the child has
 * only system calls left to make. If one of those fails, failChild() sends its errno through a
 * close-on-exec pipe, which the parent reads before it collects the exit status.
 */
#include "childprocess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {
// The result points into the list's own bytes and ends with the null that execve expects, so the
// list must outlive it unchanged.
std::vector<char*> pointers(const QByteArrayList& list)
{
    std::vector<char*> result;
    result.reserve(list.size() + 1);
    for (const QByteArray& item : list)
        result.push_back(const_cast<char*>(item.constData()));
    result.push_back(nullptr);
    return result;
}

// A sealed memory file holding the bytes, read from its start, at a descriptor number of 100 or
// more (clear of the numbers it is handed over at); -1 with errno on failure.
int sealedInput(const QByteArray& bytes)
{
    const int fd = ::memfd_create("input", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += put;
    }
    int high = -1;
    // The order matters: the write seal would block the filling above, and the last seal forbids
    // changing the set. Writing left the offset at the end, and a duplicate shares that offset, so
    // it is rewound first.
    if (done == bytes.size()
        && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0
        && ::lseek(fd, 0, SEEK_SET) == 0)
        high = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
    // close() may overwrite errno, which the caller reads when -1 comes back.
    const int error = errno;
    ::close(fd);
    errno = error;
    return high;
}

// Between fork and exec only async-signal-safe calls: report errno to the parent and leave.
[[noreturn]] void failChild(int fd, int error)
{
    // _exit() skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be written twice.
    while (::write(fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}
} // namespace

ChildProcess::Result ChildProcess::run() const
{
    Result result;
    if (program.isEmpty() || arguments.isEmpty()) {
        result.startError = EINVAL;
        return result;
    }

    // Everything the child needs is prepared here, before the fork.
    const QByteArrayList argumentCopy = arguments;
    std::vector<char*> argv = pointers(argumentCopy);
    const QByteArrayList environmentCopy = environment.value_or(QByteArrayList());
    std::vector<char*> envp = pointers(environmentCopy);
    // An environment that is set but empty gives the program no variables at all, which differs
    // from leaving it unset.
    char** childEnvironment = environment ? envp.data() : environ;

    std::vector<gid_t> groups;
    if (identity) {
        int count = 32;
        groups.resize(count);
        // When the array is too small, the call fails and leaves the number of groups found in
        // count: with 40 groups the next try has room for 80. On success count is the real number,
        // and the array is trimmed to it.
        while (::getgrouplist(identity->name.constData(), identity->gid, groups.data(), &count) < 0)
            groups.resize(count = count * 2);
        groups.resize(count);
    }

    std::vector<std::pair<int, int>> handed; // (number in the child, descriptor here)
    auto closeHanded = [&handed] {
        for (const auto& input : handed)
            ::close(input.second);
    };
    for (auto input = inputs.cbegin(); input != inputs.cend(); ++input) {
        // Target numbers stay below 100 and the prepared descriptors at 100 or above, so handing
        // over one input cannot overwrite another that still waits.
        const int fd = input.key() >= 0 && input.key() < 100 ? sealedInput(input.value()) : (errno = EBADF, -1);
        if (fd < 0) {
            result.startError = errno;
            closeHanded();
            return result;
        }
        handed.emplace_back(input.key(), fd);
    }

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        result.startError = errno;
        closeHanded();
        return result;
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        result.startError = errno;
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        closeHanded();
        return result;
    }
    if (pid == 0) {
        ::close(errorPipe[0]);
        // A blocked signal mask and an ignored SIGPIPE both survive execve, so they are reset for
        // the program to start with the usual behaviour.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &byDefault, nullptr);
        if (identity) {
            // Groups first, then the group, then the user; and make sure root cannot come back.
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(identity->gid) != 0
                || ::setuid(identity->uid) != 0)
                failChild(errorPipe[1], errno);
            if (identity->uid != 0 && (::setuid(0) == 0 || ::geteuid() == 0))
                failChild(errorPipe[1], EPERM);
        }
        // Done after the change of user, so the folder must be reachable with that user's rights.
        if (workingDirectory && ::chdir(workingDirectory->constData()) != 0)
            failChild(errorPipe[1], errno);
        // dup2() leaves close-on-exec off on the new number, so it stays open in the program while
        // the original closes at execve.
        for (const auto& input : handed) {
            if (::dup2(input.second, input.first) < 0)
                failChild(errorPipe[1], errno);
        }
        ::execve(program.constData(), argv.data(), childEnvironment);
        failChild(errorPipe[1], errno);
    }

    ::close(errorPipe[1]);
    closeHanded();
    int childError = 0;
    ssize_t got;
    // Blocks until an errno arrives or the last write end closes. The parent had to close its own
    // write end first, or the end of file would not come.
    while ((got = ::read(errorPipe[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    ::close(errorPipe[0]);

    int waitStatus = 0;
    // Also done after a failed start, so that the child does not remain as a zombie.
    while (::waitpid(pid, &waitStatus, 0) < 0) {
        if (errno != EINTR) {
            result.startError = errno;
            return result;
        }
    }
    if (got == sizeof childError) {
        // A start error must not be 0, which would read as success.
        result.startError = childError ? childError : EIO;
        return result;
    }
    // An ending by signal 9 gives 137.
    if (WIFEXITED(waitStatus))
        result.status = WEXITSTATUS(waitStatus);
    else if (WIFSIGNALED(waitStatus))
        result.status = 128 + WTERMSIG(waitStatus);
    else
        result.status = 128;
    return result;
}
