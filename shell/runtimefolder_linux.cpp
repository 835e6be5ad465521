#include "runtimefolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int openPrivateFolder(const QByteArray& path, bool make)
{
    if (path.isEmpty())
        return -1;
    bool made = false;
    if (make) {
        if (::mkdir(path.constData(), 0700) == 0)
            made = true;
        else if (errno != EEXIST)
            return -1;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    bool fine = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    if (fine && (info.st_mode & 0777) != 0700) {
        // Only a folder made just now is safe to mend: nobody else can have put anything in it.
        // One that was already there open to others may hold another user's socket.
        fine = made && ::fchmod(fd, 0700) == 0;
    }
    if (!fine) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QString privateRuntimeFolder()
{
    static const QString folder = [] {
        QByteArray path = qgetenv("XDG_RUNTIME_DIR");
        int fd = openPrivateFolder(path, false);
        if (fd < 0) {
            path = QFile::encodeName(QDir::tempPath() + QStringLiteral("/runtime-") + QString::number(::geteuid()));
            fd = openPrivateFolder(path, true);
        }
        if (fd < 0)
            return QString();
        // Through the descriptor's own entry the name is never looked up again; the path is also
        // short, whatever the folder's own path, so socket names always fit. Without /proc the
        // checked name has to do.
        const QByteArray byDescriptor = "/proc/self/fd/" + QByteArray::number(fd);
        struct stat info {};
        return QFile::decodeName(::stat(byDescriptor.constData(), &info) == 0 ? byDescriptor : path);
    }();
    return folder;
}
