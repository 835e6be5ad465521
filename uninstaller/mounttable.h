#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The mounts a path is resolved through, from /proc/self/mountinfo: which mount a canonical
// path lies on, bind mounts of the same file system included (they are mounts of their own,
// which a device number does not tell apart).
class MountTable
{
public:
    struct Mount {
        int id = -1;
        int parent = -1;
        QString point; // as the process sees it, escapes undone
    };

    static MountTable parse(const QByteArray& mountinfo);
    // The calling process's mounts; empty (not valid) if they cannot be read.
    static MountTable current();

    bool isValid() const { return !mounts.isEmpty(); }
    // The id of the mount that a canonical absolute path lies on (a mount point is on its own
    // mount), or -1 for an empty table.
    int mountOf(const QString& path) const;
    QString pointOf(int id) const;

private:
    int topmostAt(const QString& point, int parent) const;

    QVector<Mount> mounts;
};
