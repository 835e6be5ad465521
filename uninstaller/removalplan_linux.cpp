/*
 * Turns an install record into an ordered list of removals, or into a refusal with one reason. The
 * first make() vets and parses the record file, then hands over to the second, which checks
 * bundles, files and folders in turn against the live file system and the mount table. Nothing is
 * deleted here: scriptInput() only writes the accepted lists out as lines for the root script.
 * Files and folders already missing are skipped, so an uninstall that stopped half-way does not
 * fail on them when run again.
 */
#include "removalplan.h"

#include "installrecord.h"
#include "mounttable.h"
#include "rootonly.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The minimum of 1 keeps the root's slash: "/usr/lib" gives "/usr", while "/usr" has its last
// slash at 0 and gives "/" instead of an empty string.
QString parentOf(const QString& path) { return path.left(qMax(1, path.lastIndexOf(QLatin1Char('/')))); }

// The path names itself: no link anywhere in it.
bool atItsOwnPath(const QString& path)
{
    // realpath fails on a path that does not exist, so a missing path never passes. A path spelled
    // with "..", "." or a doubled slash fails too, because the resolved form differs from it.
    char resolved[PATH_MAX];
    return ::realpath(QFile::encodeName(path).constData(), resolved) && QFile::decodeName(resolved) == path;
}

bool inside(const QString& path, const QString& folder)
{
    // The added slash keeps "/opt/app2" from counting as inside "/opt/app", and a folder from
    // being inside itself. "/" already ends in one; adding another would match nothing.
    return path.startsWith(folder == QLatin1String("/") ? folder : folder + QLatin1Char('/'));
}

QByteArray readRecord(const QString& path, QString* why)
{
    // O_NOFOLLOW refuses a link as the last name, and O_NONBLOCK keeps the open from hanging on a
    // FIFO before fstat can reject it. The checks that follow use the descriptor, so they hold for
    // the very file that is read, even if the path is replaced meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ENOENT ? QStringLiteral("no install record at %1").arg(path)
                               : QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return QByteArray();
    }
    QByteArray bytes;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = QStringLiteral("no install record at %1 (not a regular file)").arg(path);
    } else if (!RootOnly::owns(info)) {
        *why = QStringLiteral("%1 is not owned and writable by root alone").arg(path);
    } else if (info.st_size > InstallRecord::kMaximumSize) {
        *why = QStringLiteral("%1 is larger than an install record").arg(path);
    } else {
        bytes.resize(int(info.st_size));
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            // Zero here means the file ended before the size fstat gave, so it shrank while being
            // read. The short count is then reported below as an incomplete read.
            if (got <= 0)
                break;
            done += got;
        }
        if (done != bytes.size())
            *why = QStringLiteral("%1 could not be read whole").arg(path);
    }
    ::close(fd);
    // Success is judged by the reason alone, so the caller must pass in an empty string. An empty
    // record file returns empty bytes without an error and is left to the parser.
    return why->isEmpty() ? bytes : QByteArray();
}

} // namespace

RemovalPlan RemovalPlan::make(const QString& recordPath, const QString& ownBundle, const MountTable& mounts)
{
    RemovalPlan plan;
    const QByteArray text = readRecord(recordPath, &plan.why);
    if (!plan.isValid())
        return plan;
    // The record's own mode is not enough: whoever can write to a folder above it could put
    // another file in its place. This runs before the text is parsed, and a failure leaves its
    // reason in plan.why, which makes the plan invalid.
    if (!RootOnly::foldersUpFrom(parentOf(recordPath), &plan.why))
        return plan;
    const InstallRecord record = InstallRecord::parse(text);
    if (!record.isValid()) {
        plan.why = record.error();
        return plan;
    }
    return make(record, recordPath, ownBundle, mounts);
}

RemovalPlan RemovalPlan::make(const InstallRecord& record, const QString& recordPath, const QString& ownBundle,
                              const MountTable& mounts)
{
    RemovalPlan plan;
    // Each refusal below goes through here, so a refused plan carries its reason but none of the
    // entries gathered before the failure. It returns a copy of the plan, which lets callers
    // return its result directly.
    auto refuse = [&plan](const QString& why) {
        plan.why = why;
        plan.files.clear();
        plan.folders.clear();
        plan.said.clear();
        return plan;
    };
    if (record.origin == QLatin1String("deb"))
        return refuse(QStringLiteral("this installation came from the Debian package '%1'; remove it with the system's "
                                     "package manager: apt remove %1")
                          .arg(record.package));
    if (!mounts.isValid())
        return refuse(QStringLiteral("the mounts of this system cannot be read"));

    // The mounts removal may touch: that of "/", of the record, and those the outermost install
    // prefixes lie on (a prefix on a partition of its own is a normal layout). A prefix inside
    // another one adds none: a mount there lies inside the install.
    QSet<int> allowed{mounts.mountOf(QStringLiteral("/")), mounts.mountOf(recordPath)};
    QStringList prefixes = record.prefixes;
    for (const InstallRecord::Bundle& bundle : record.bundles)
        prefixes.append(bundle.folder);
    for (const QString& prefix : prefixes) {
        // A prefix is never inside itself, so one listed twice still counts as outermost. With
        // "/opt/a" and "/opt/a/b", only the mount of "/opt/a" is added. "/" is the exception that
        // does match itself, but its mount is already in the set.
        const bool nested = std::any_of(prefixes.begin(), prefixes.end(),
                                        [&](const QString& outer) { return inside(prefix, outer); });
        if (!nested)
            allowed.insert(mounts.mountOf(prefix));
    }
    // On failure this only sets plan.why; the caller must pass that to refuse() so that the lists
    // are cleared as well.
    auto onAllowedMount = [&](const QString& path) {
        const int mount = mounts.mountOf(path);
        if (allowed.contains(mount))
            return true;
        plan.why = QStringLiteral("%1 lies on another mount (%2)").arg(path, mounts.pointOf(mount));
        return false;
    };

    for (const InstallRecord::Bundle& bundle : record.bundles) {
        struct stat info {};
        // A bundle that is gone is only worth a note. If lstat fails for another reason, info is
        // still all zero, S_ISDIR is false and the next branch refuses.
        if (::lstat(QFile::encodeName(bundle.folder).constData(), &info) != 0 && errno == ENOENT)
            plan.said.append(QStringLiteral("%1 is already gone").arg(bundle.folder));
        else if (!S_ISDIR(info.st_mode) || !atItsOwnPath(bundle.folder))
            return refuse(QStringLiteral("bundle %1 is not a real folder at its own path").arg(bundle.folder));
        else if (info.st_uid != 0)
            return refuse(QStringLiteral("bundle %1 is not owned by root").arg(bundle.folder));
    }

    QStringList ownFiles;
    for (const QString& path : record.files) {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            // ENOTDIR means that a name above the file is no longer a folder, so the file cannot
            // be there either. Any other error leaves its state unknown and refuses the whole
            // plan.
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            return refuse(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (S_ISDIR(info.st_mode))
            return refuse(QStringLiteral("%1 is a folder, not a file").arg(path));
        // Only the parent has to be free of links. The entry itself may be a link the install
        // created, which lstat describes without following.
        const QString parent = parentOf(path);
        if (!atItsOwnPath(parent))
            return refuse(QStringLiteral("%1 does not lie at its own path: a folder above it is a link").arg(path));
        QString why;
        if (!RootOnly::foldersUpFrom(parent, &why))
            return refuse(QStringLiteral("a folder above %1 is not safe: %2").arg(path, why));
        if (!onAllowedMount(path))
            return refuse(plan.why);
        (inside(path, ownBundle) ? ownFiles : plan.files).append(path);
    }
    // The uninstaller's own files last, the record the very last of them.
    std::stable_sort(ownFiles.begin(), ownFiles.end(),
                     [&](const QString& a, const QString& b) { return a != recordPath && b == recordPath; });
    plan.files += ownFiles;

    // Same checks as for files, except that the folder itself must also be at its own path: a link
    // in its place is refused rather than listed.
    for (const QString& folder : record.folders) {
        struct stat info {};
        if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            return refuse(QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (!S_ISDIR(info.st_mode) || !atItsOwnPath(folder))
            return refuse(QStringLiteral("%1 is not a real folder at its own path").arg(folder));
        QString why;
        // The walk starts at the parent, since write access to the parent is what allows this
        // entry to be renamed or replaced.
        if (!RootOnly::foldersUpFrom(parentOf(folder), &why))
            return refuse(QStringLiteral("a folder above %1 is not safe: %2").arg(folder, why));
        if (!onAllowedMount(folder))
            return refuse(plan.why);
        plan.folders.append(folder);
    }
    plan.folders.removeDuplicates();
    // Deepest first, so that a folder is empty by the time its turn comes.
    std::sort(plan.folders.begin(), plan.folders.end(), [](const QString& a, const QString& b) {
        // The number of slashes is the depth: "/opt/a/b" has three and comes before "/opt/a" with
        // two. Folders of equal depth cannot contain each other, so the reverse name order among
        // them only makes the result predictable.
        const int depthA = a.count(QLatin1Char('/'));
        const int depthB = b.count(QLatin1Char('/'));
        return depthA != depthB ? depthA > depthB : a > b;
    });
    // Keeps the first of equal entries, so the order set above survives.
    plan.files.removeDuplicates();
    return plan;
}

QByteArray RemovalPlan::scriptInput() const
{
    // Files are written before folders, and both in list order, because a folder can only be
    // removed once its contents are gone.
    QByteArray input;
    for (const QString& file : files)
        input += "file\t" + QFile::encodeName(file) + '\n';
    for (const QString& folder : folders)
        input += "folder\t" + QFile::encodeName(folder) + '\n';
    return input;
}
