#include "trustedscript.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Removal scripts are small; anything bigger is not one of ours.
constexpr off_t kMaximumSize = 1 << 20;

QString realPathOf(const QString& path, QString* why)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) {
        *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    return QFile::decodeName(resolved);
}

bool ownedByRootOnly(const struct stat& info) { return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// Every folder from the file's own up to the root: a real folder, owned by root, writable by
// root alone.
bool foldersAreSafe(const QString& realPath, QString* why)
{
    QString folder = realPath;
    do {
        folder.truncate(std::max(1, folder.lastIndexOf(QLatin1Char('/'))));
        struct stat info {};
        if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            *why = QStringLiteral("%1 is not a folder").arg(folder);
            return false;
        }
        if (!ownedByRootOnly(info)) {
            *why = QStringLiteral("%1 is not owned and writable by root alone").arg(folder);
            return false;
        }
    } while (folder != QLatin1String("/"));
    return true;
}
} // namespace

TrustedScript TrustedScript::load(const QString& path, const QString& bundleDir)
{
    TrustedScript script;
    const QString bundle = realPathOf(bundleDir, &script.why);
    if (bundle.isEmpty())
        return script;
    script.realPath = realPathOf(path, &script.why);
    if (script.realPath.isEmpty())
        return script;
    if (bundle == QLatin1String("/") || !script.realPath.startsWith(bundle + QLatin1Char('/'))) {
        script.why = QStringLiteral("%1 lies outside the bundle %2").arg(script.realPath, bundle);
        return script;
    }
    if (!foldersAreSafe(script.realPath, &script.why))
        return script;

    const int fd = ::open(QFile::encodeName(script.realPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        script.why = QStringLiteral("%1: %2").arg(script.realPath, QString::fromLocal8Bit(std::strerror(errno)));
        return script;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        script.why = QStringLiteral("%1 is not a regular file").arg(script.realPath);
    } else if (!ownedByRootOnly(info)) {
        script.why = QStringLiteral("%1 is not owned and writable by root alone").arg(script.realPath);
    } else if (info.st_size > kMaximumSize) {
        script.why = QStringLiteral("%1 is too large for a removal script").arg(script.realPath);
    } else {
        QByteArray bytes(int(info.st_size), Qt::Uninitialized);
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
        }
        if (done != bytes.size()) {
            script.why = QStringLiteral("%1 could not be read whole").arg(script.realPath);
        } else if (bytes.contains('\0')) {
            script.why = QStringLiteral("%1 is not a shell script").arg(script.realPath);
        } else {
            script.bytes = bytes;
            script.valid = true;
        }
    }
    ::close(fd);
    return script;
}
