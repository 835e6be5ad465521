#include "childprocess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
std::vector<char*> pointers(const QByteArrayList& list)
{
    std::vector<char*> result;
    result.reserve(list.size() + 1);
    for (const QByteArray& item : list)
        result.push_back(const_cast<char*>(item.constData()));
    result.push_back(nullptr);
    return result;
}

// Between fork and exec only async-signal-safe calls: report errno to the parent and leave.
[[noreturn]] void failChild(int fd, int error)
{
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
    char** childEnvironment = environment ? envp.data() : environ;

    std::vector<gid_t> groups;
    if (identity) {
        int count = 32;
        groups.resize(count);
        while (::getgrouplist(identity->name.constData(), identity->gid, groups.data(), &count) < 0)
            groups.resize(count = count * 2);
        groups.resize(count);
    }

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        result.startError = errno;
        return result;
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        result.startError = errno;
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return result;
    }
    if (pid == 0) {
        ::close(errorPipe[0]);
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
        if (workingDirectory && ::chdir(workingDirectory->constData()) != 0)
            failChild(errorPipe[1], errno);
        ::execve(program.constData(), argv.data(), childEnvironment);
        failChild(errorPipe[1], errno);
    }

    ::close(errorPipe[1]);
    int childError = 0;
    ssize_t got;
    while ((got = ::read(errorPipe[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    ::close(errorPipe[0]);

    int waitStatus = 0;
    while (::waitpid(pid, &waitStatus, 0) < 0) {
        if (errno != EINTR) {
            result.startError = errno;
            return result;
        }
    }
    if (got == sizeof childError) {
        result.startError = childError ? childError : EIO;
        return result;
    }
    if (WIFEXITED(waitStatus))
        result.status = WEXITSTATUS(waitStatus);
    else if (WIFSIGNALED(waitStatus))
        result.status = 128 + WTERMSIG(waitStatus);
    else
        result.status = 128;
    return result;
}
