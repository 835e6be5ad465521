#include "mounttable.h"

#include <QFile>

MountTable MountTable::current()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return MountTable();
    // A proc file: read to its end, not by its (zero) size.
    return parse(file.readAll());
}
