#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class InstallRecord;
class MountTable;

// What the root script is to remove, from the install record checked against the file system
// as it is: every file the record lists that is still there, then every folder it lists, deepest
// first, each removed only once empty. Nothing is planned unless all of it passes: the record is
// root's alone, every path lies at its own path (no link above it) in folders root's alone, and
// on the mount of "/", of the record or of an install prefix (never on a mount inside one).
class RemovalPlan
{
public:
    // Reads and checks the record at recordPath (a canonical path); ownBundle is the folder of the
    // uninstaller that runs, whose files go last so that a removal that stops half-way leaves it
    // in place to run again.
    static RemovalPlan make(const QString& recordPath, const QString& ownBundle, const MountTable& mounts);
    static RemovalPlan make(const InstallRecord& record, const QString& recordPath, const QString& ownBundle,
                            const MountTable& mounts);

    bool isValid() const { return why.isEmpty(); }
    QString error() const { return why; }
    // Lines for the user: what there is nothing left of.
    QStringList notes() const { return said; }
    // The root script's input: "file<tab><path>" lines, then "folder<tab><path>" lines.
    QByteArray scriptInput() const;

    QStringList files;
    QStringList folders;

private:
    QString why;
    QStringList said;
};
