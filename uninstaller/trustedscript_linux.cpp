/*
 * Loads a script in stages: resolve the bundle and script paths, compare them, check the folders
 * above, then open, inspect and read the file. A failed stage leaves its reason in the result and
 * the script invalid; the bytes are stored only after the last check.
 */
#include "trustedscript.h"

#include "rootonly.h"

#include <QFile>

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
    // Both paths are resolved, so neither a link nor ".." can make an outside file look inside.
    // The slash keeps "/opt/app2/x" out of "/opt/app", and a bundle of "/" is refused because
    // everything would lie within it.
    if (bundle == QLatin1String("/") || !script.realPath.startsWith(bundle + QLatin1Char('/'))) {
        script.why = QStringLiteral("%1 lies outside the bundle %2").arg(script.realPath, bundle);
        return script;
    }
    if (!RootOnly::foldersUpFrom(script.realPath.left(qMax(1, script.realPath.lastIndexOf(QLatin1Char('/')))), &script.why))
        return script;

    // The path was resolved earlier, so O_NOFOLLOW fails if a link has since taken the file's
    // place. O_NONBLOCK avoids waiting on a FIFO.
    const int fd = ::open(QFile::encodeName(script.realPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        script.why = QStringLiteral("%1: %2").arg(script.realPath, QString::fromLocal8Bit(std::strerror(errno)));
        return script;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        script.why = QStringLiteral("%1 is not a regular file").arg(script.realPath);
    } else if (!RootOnly::owns(info)) {
        script.why = QStringLiteral("%1 is not owned and writable by root alone").arg(script.realPath);
    } else if (info.st_size > kMaximumSize) {
        script.why = QStringLiteral("%1 is too large for a removal script").arg(script.realPath);
    } else {
        // The size limit above also keeps this cast to int in range.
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
        // A read error or a file that shrank ends the loop early; a partial script must not run.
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
