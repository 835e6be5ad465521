/*
 * Answers whether a path belongs to the system's folder layout by comparing it as text with a
 * fixed table. An entry matches its own folder exactly, and its reach decides how far below it
 * also matches. The file system is not consulted, so links and ".." must be resolved beforehand.
 */
#include "systemfolders.h"

const std::vector<SystemFolders::Entry>& SystemFolders::table()
{
    // Programs may have folders of their own in /opt, /usr/lib and the libexec folders, so those
    // are denied themselves only; the architecture-independent and configuration trees hold no
    // bundle anywhere, so they are denied whole.
    static const std::vector<Entry> entries{
        {"/", Reach::Children}, // every top-level folder: a bundle is never one
        {"/boot", Reach::Subtree},
        {"/dev", Reach::Subtree},
        {"/etc", Reach::Subtree},
        {"/home", Reach::Subtree},
        {"/lost+found", Reach::Subtree},
        {"/media", Reach::Subtree},
        {"/mnt", Reach::Subtree},
        {"/proc", Reach::Subtree},
        {"/root", Reach::Subtree},
        {"/run", Reach::Subtree},
        {"/srv", Reach::Subtree},
        {"/sys", Reach::Subtree},
        {"/tmp", Reach::Subtree},
        {"/var", Reach::Subtree},
        {"/usr", Reach::Children},
        {"/usr/bin", Reach::Subtree},
        {"/usr/sbin", Reach::Subtree},
        {"/usr/games", Reach::Subtree},
        {"/usr/include", Reach::Subtree},
        {"/usr/share", Reach::Subtree},
        {"/usr/src", Reach::Subtree},
        {"/usr/lib/udev", Reach::Subtree},
        {"/usr/lib/systemd", Reach::Subtree},
        {"/usr/lib/modules", Reach::Subtree},
        {"/usr/lib/firmware", Reach::Subtree},
        {"/usr/lib/x86_64-linux-gnu", Reach::Subtree},
        {"/usr/lib/aarch64-linux-gnu", Reach::Subtree},
        {"/usr/lib/arm-linux-gnueabihf", Reach::Subtree},
        {"/usr/lib/i386-linux-gnu", Reach::Subtree},
        {"/usr/local", Reach::Children},
        {"/usr/local/bin", Reach::Subtree},
        {"/usr/local/sbin", Reach::Subtree},
        {"/usr/local/games", Reach::Subtree},
        {"/usr/local/include", Reach::Subtree},
        {"/usr/local/share", Reach::Subtree},
        {"/usr/local/src", Reach::Subtree},
        {"/usr/local/etc", Reach::Subtree},
        {"/usr/local/man", Reach::Subtree},
    };
    return entries;
}

bool SystemFolders::contains(const QString& path)
{
    // Entries overlap, and a miss on one does not end the search: "/usr/share/app" is too deep for
    // "/" and "/usr" but falls under the "/usr/share" subtree.
    for (const Entry& entry : table()) {
        const QString folder = QString::fromLatin1(entry.folder);
        if (path == folder)
            return true;
        // The closing slash keeps "/usr/binary" from matching "/usr/bin".
        const QString below = folder == QLatin1String("/") ? folder : folder + QLatin1Char('/');
        if (!path.startsWith(below))
            continue;
        if (entry.reach == Reach::Subtree)
            return true;
        // No further slash in the rest means a direct child. "/usr/lib" leaves "lib" under "/usr"
        // and is denied; "/usr/lib/app" leaves "lib/app", matches no other entry and is allowed.
        if (entry.reach == Reach::Children && !path.mid(below.size()).contains(QLatin1Char('/')))
            return true;
    }
    return false;
}
