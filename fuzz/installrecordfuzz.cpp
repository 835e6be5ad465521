// Fuzz entry for the install record parser: any bytes as a record. A record it accepts must hold
// what the removal relies on: no control character, absolute canonical paths, every file and
// folder inside a prefix, no system folder to remove.

#include "installrecord.h"
#include "systemfolders.h"

#include <QByteArray>

namespace {

bool sound(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1String("//")) || path.contains(QLatin1String("/./"))
        || path.contains(QLatin1String("/../")) || path.endsWith(QLatin1String("/.")) || path.endsWith(QLatin1String("/..")))
        return false;
    for (const QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return path == QLatin1String("/") || !path.endsWith(QLatin1Char('/'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const InstallRecord record = InstallRecord::parse(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    if (!record.isValid())
        return 0;
    for (const QString& file : record.files)
        if (!sound(file) || !record.insidePrefix(file, false) || file == QLatin1String("/"))
            __builtin_trap();
    for (const QString& folder : record.folders)
        if (!sound(folder) || !record.insidePrefix(folder, true) || SystemFolders::contains(folder))
            __builtin_trap();
    for (const InstallRecord::Bundle& bundle : record.bundles)
        if (!sound(bundle.folder) || SystemFolders::contains(bundle.folder) || bundle.marker.startsWith(QLatin1Char('/')))
            __builtin_trap();
    for (const QString& prefix : record.prefixes)
        if (!sound(prefix) || prefix == QLatin1String("/"))
            __builtin_trap();
    return 0;
}
