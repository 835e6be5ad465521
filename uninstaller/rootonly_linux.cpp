/*
 * Tests ownership and mode bits with lstat, climbing from a folder to "/" and stopping at the
 * first one that fails.
 */
#include "rootonly.h"

#include <QFile>

#include <algorithm>
#include <sys/stat.h>

bool RootOnly::owns(const struct stat& info) { return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

bool RootOnly::foldersUpFrom(const QString& start, QString* why)
{
    QString folder = start;
    while (true) {
        struct stat info {};
        if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            *why = QStringLiteral("%1 is not a folder").arg(folder);
            return false;
        }
        if (!owns(info)) {
            *why = QStringLiteral("%1 is not owned and writable by root alone").arg(folder);
            return false;
        }
        if (folder == QLatin1String("/"))
            return true;
        // Cuts the last name off, keeping at least the slash: "/opt/app", "/opt", "/". That
        // guarantees an absolute path reaches the exit above.
        folder.truncate(std::max(1, folder.lastIndexOf(QLatin1Char('/'))));
    }
}
