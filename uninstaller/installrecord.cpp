/*
 * Reads the install record and refuses it as a whole at the first thing that does not hold.
 * parse() first takes the lines one by one, checking each path by its text, and then compares the
 * entries with one another, since a prefix may be listed after the files inside it. A refused
 * record keeps what was read up to then, so callers must ask isValid() before they use the lists.
 * packageName() builds on parse() for records of a Debian package.
 */
#include "installrecord.h"

#include "systemfolders.h"

#include <QFile>
#include <QRegularExpression>

#include <climits>

namespace {

bool hasControlCharacter(const QByteArray& line)
{
    for (const char c : line) {
        // Where char is signed, the bytes of non-ASCII UTF-8 letters are negative and would count
        // as below 0x20 without the cast. Tabs pass because they separate the fields; a carriage
        // return does not.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return true;
    }
    return false;
}

// Absolute and canonical by its text: what the kernel would resolve is what the record says.
bool isCanonicalPath(const QByteArray& path)
{
    if (!path.startsWith('/') || path.size() >= PATH_MAX)
        return false;
    if (path == "/")
        return true;
    // Doubled and trailing slashes show up as empty names: "/usr//lib" splits into "usr", "" and
    // "lib". Links on the disk are not looked at.
    const QList<QByteArray> names = path.mid(1).split('/');
    for (const QByteArray& name : names) {
        if (name.isEmpty() || name == "." || name == ".." || name.size() > NAME_MAX)
            return false;
    }
    return true;
}

bool isRelativeName(const QByteArray& path)
{
    // With a slash put in front, the same rules apply as for absolute paths, so "share/../x" is
    // refused.
    return !path.startsWith('/') && isCanonicalPath('/' + path) && path.size() + 1 < PATH_MAX;
}

bool inside(const QString& path, const QString& folder, bool orSame)
{
    if (path == folder)
        return orSame;
    // The added slash keeps "/opt/appdata" from counting as inside "/opt/app". The root already
    // ends in one, and "//" would match nothing.
    return path.startsWith(folder == QLatin1String("/") ? folder : folder + QLatin1Char('/'));
}

} // namespace

bool InstallRecord::insidePrefix(const QString& path, bool orSame) const
{
    // With orSame off, a path equal to one prefix can still lie inside another: "/opt/app" is
    // accepted when "/opt" is a prefix too.
    for (const QString& prefix : prefixes)
        if (inside(path, prefix, orSame))
            return true;
    for (const Bundle& bundle : bundles)
        if (inside(path, bundle.folder, orSame))
            return true;
    return false;
}

InstallRecord InstallRecord::parse(const QByteArray& text)
{
    InstallRecord record;
    // The reason is what makes the record invalid, so each message passed here must be non-empty.
    auto refuse = [&record](const QString& why) {
        record.why = why;
        return record;
    };
    if (text.size() > kMaximumSize)
        return refuse(QStringLiteral("the install record is larger than %1 bytes").arg(kMaximumSize));

    QByteArray format;
    bool hasOrigin = false;
    const QList<QByteArray> lines = text.split('\n');
    for (int number = 0; number < lines.size(); ++number) {
        const QByteArray& line = lines[number];
        // Checked before comments are skipped, so comment lines must be free of control characters
        // too.
        if (hasControlCharacter(line))
            return refuse(QStringLiteral("line %1 of the install record holds a control character").arg(number + 1));
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split('\t');
        const QByteArray& kind = fields[0];
        auto fieldCount = [&](int count) { return fields.size() == count; };
        auto path = [&](int at, QString* out) {
            if (!isCanonicalPath(fields[at]))
                return false;
            *out = QString::fromUtf8(fields[at]);
            return true;
        };
        QString value;
        if (kind == "format") {
            if (!fieldCount(2) || !format.isNull())
                return refuse(QStringLiteral("line %1 of the install record is not a single format line").arg(number + 1));
            format = fields[1];
        } else if (kind == "origin") {
            if (hasOrigin)
                return refuse(QStringLiteral("the install record names its origin twice"));
            hasOrigin = true;
            // value() gives an empty text when the field is missing, so a bare "origin" line ends
            // in the message below and not in an access past the list.
            record.origin = QString::fromUtf8(fields.value(1));
            if (fields.size() == 3 && fields[1] == "deb") {
                // Taken as it stands; packageName() checks its form before handing it out.
                record.package = QString::fromUtf8(fields[2]);
            } else if (!(fieldCount(2) && fields[1] == "cmake")) {
                return refuse(QStringLiteral("this installation came from '%1', not from cmake --install; remove it the "
                                             "way it was installed")
                                  .arg(record.origin));
            }
        } else if (kind == "prefix" || kind == "folder" || kind == "file") {
            // The field count is tested first because path() reads the field without looking
            // whether it exists. A prefix "/" is refused since every path would lie inside it; a
            // folder "/" passes here and is left to the checks after the loop.
            if (!fieldCount(2) || !path(1, &value) || (kind != "folder" && value == QLatin1String("/")))
                return refuse(QStringLiteral("bad %1 line %2 in the install record").arg(QString::fromLatin1(kind)).arg(number + 1));
            (kind == "prefix" ? record.prefixes : kind == "folder" ? record.folders : record.files).append(value);
        } else if (kind == "bundle") {
            Bundle bundle;
            if (!fieldCount(3) || !path(1, &bundle.folder) || !isRelativeName(fields[2]))
                return refuse(QStringLiteral("bad bundle line %1 in the install record").arg(number + 1));
            bundle.marker = QString::fromUtf8(fields[2]);
            record.bundles.append(bundle);
        } else {
            return refuse(QStringLiteral("unknown line '%1' in the install record").arg(QString::fromUtf8(kind.left(40))));
        }
    }
    if (format == "1")
        return refuse(QStringLiteral("the install record has the first layout (format '1'), which does not list the "
                                     "folders the install made: install this version over it, then uninstall"));
    // Compared only after the loop, so the format line may stand anywhere; a record without one is
    // refused here as well.
    if (format != QByteArray::number(kFormat))
        return refuse(QStringLiteral("the install record has a layout this uninstaller does not know (format '%1')")
                          .arg(QString::fromUtf8(format)));
    if (!hasOrigin)
        return refuse(QStringLiteral("the install record does not say where the installation came from"));

    // No system folder is ever a folder of ours to remove, nor a bundle.
    QStringList removable = record.folders;
    // Bundles are checked along with the folders, because a bundle is itself a prefix and would
    // otherwise vouch for its own place.
    for (const Bundle& bundle : record.bundles)
        removable.append(bundle.folder);
    for (const QString& folder : removable)
        if (SystemFolders::contains(folder))
            return refuse(QStringLiteral("refusing to remove %1: a system folder").arg(folder));
    // A folder may be the prefix itself, as the install may have made it; a file must lie below
    // one.
    for (const QString& folder : record.folders)
        if (!record.insidePrefix(folder, true))
            return refuse(QStringLiteral("%1 lies outside the install's folders").arg(folder));
    for (const QString& file : record.files)
        if (!record.insidePrefix(file, false))
            return refuse(QStringLiteral("%1 lies outside the install's folders").arg(file));
    return record;
}

QString InstallRecord::packageName(const QString& recordPath)
{
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // One byte more than allowed is read, so that parse() sees an oversized file as too large and
    // does not accept its cut-off beginning.
    const InstallRecord record = parse(file.read(kMaximumSize + 1));
    if (!record.isValid() || record.origin != QLatin1String("deb"))
        return QString();
    // Debian package names: lower-case letters, digits, '+', '-', '.'.
    static const QRegularExpression valid(QStringLiteral("^[a-z0-9][a-z0-9+.-]+$"));
    // At least two characters are needed, the first a letter or digit, so "-x" and "a" both give
    // an empty string.
    return valid.match(record.package).hasMatch() ? record.package : QString();
}
