#include "installrecord.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRegularExpression>

QString InstallRecord::packageName(const QString& recordPath)
{
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The origin line is near the top; a record is never larger than its file list.
    const QByteArray head = file.read(64 * 1024);
    for (const QByteArray& line : head.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() >= 3 && fields[0] == "origin" && fields[1] == "deb") {
            // Debian package names: lower-case letters, digits, '+', '-', '.'.
            const QString name = QString::fromLatin1(fields[2]);
            static const QRegularExpression valid(QStringLiteral("^[a-z0-9][a-z0-9+.-]+$"));
            return valid.match(name).hasMatch() ? name : QString();
        }
        if (fields[0] == "origin")
            return QString();
    }
    return QString();
}
