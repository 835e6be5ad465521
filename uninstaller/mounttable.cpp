#include "mounttable.h"

#include <QList>

namespace {

// Mount points escape space, tab, newline and backslash as \ooo.
QString unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value < 256) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

} // namespace

MountTable MountTable::parse(const QByteArray& mountinfo)
{
    MountTable table;
    for (const QByteArray& line : mountinfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        bool idOk = false;
        bool parentOk = false;
        Mount mount;
        mount.id = fields[0].toInt(&idOk);
        mount.parent = fields[1].toInt(&parentOk);
        mount.point = unescape(fields[4]);
        if (idOk && parentOk && mount.point.startsWith(QLatin1Char('/')))
            table.mounts.append(mount);
    }
    return table;
}

// Mounts stack: a later mount on the same point lies on the earlier one, so the walk follows
// the chain of mounts on a point whose parent is the mount it stands on.
int MountTable::topmostAt(const QString& point, int parent) const
{
    int current = parent;
    for (bool moved = true; moved;) {
        moved = false;
        for (const Mount& mount : mounts) {
            if (mount.parent == current && mount.id != current && mount.point == point) {
                current = mount.id;
                moved = true;
                break;
            }
        }
    }
    return current;
}

int MountTable::mountOf(const QString& path) const
{
    if (mounts.isEmpty())
        return -1;
    // The namespace's root: the mount on "/" whose parent lies outside the table.
    int root = -1;
    for (const Mount& mount : mounts) {
        if (mount.point != QLatin1String("/"))
            continue;
        bool parentListed = false;
        for (const Mount& other : mounts)
            parentListed = parentListed || other.id == mount.parent;
        if (!parentListed) {
            root = mount.id;
            break;
        }
    }
    if (root < 0)
        root = mounts.first().id;
    int current = topmostAt(QStringLiteral("/"), root);
    // Down the path one name at a time, crossing each mount whose point is reached on the
    // mount the walk stands on (a mount hidden under a later one is never reached).
    for (int at = 0; path.size() > 1;) {
        const int next = path.indexOf(QLatin1Char('/'), at + 1);
        current = topmostAt(next == -1 ? path : path.left(next), current);
        if (next == -1)
            break;
        at = next;
    }
    return current;
}

QString MountTable::pointOf(int id) const
{
    for (const Mount& mount : mounts)
        if (mount.id == id)
            return mount.point;
    return QString();
}
