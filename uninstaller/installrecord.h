#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The install record (<Resources>/install.manifest): what cmake --install wrote, as the same
// install listed it. One entry a line, its fields separated by one tab:
//   format  2                    layout of the record
//   origin  cmake                written by cmake --install
//   origin  deb <package>        installed by that Debian package (removed by the package manager)
//   prefix  <folder>             a folder the install writes into
//   bundle  <folder> <marker>    a bundle tree the install made (also a prefix); <marker> a file in it
//   folder  <folder>             a folder the install made: removed once empty, after the files
//   file    <path>               a file (or link) the install wrote
// '#' starts a comment line. parse() checks the text alone: no control characters, every path
// absolute and canonical (no "//", ".", "..", trailing '/', at most PATH_MAX bytes and NAME_MAX
// a name), every file and folder inside a prefix, no system folder to be removed.
class InstallRecord
{
public:
    struct Bundle {
        QString folder;
        QString marker;
    };

    static constexpr int kMaximumSize = 1 << 20; // a real record is a few KiB
    static constexpr int kFormat = 2;

    static InstallRecord parse(const QByteArray& text);

    // The package named by an "origin<tab>deb<tab><package>" line, or an empty string (no record,
    // an unreadable or unsound one, or one that cmake --install wrote).
    static QString packageName(const QString& recordPath);

    bool isValid() const { return why.isEmpty(); }
    QString error() const { return why; }

    QString origin;  // "cmake" or "deb"
    QString package; // with origin "deb"
    QStringList prefixes;
    QList<Bundle> bundles;
    QStringList folders;
    QStringList files;

    // True when `path` lies inside (or, with orSame, is) a prefix or a bundle of the record.
    bool insidePrefix(const QString& path, bool orSame) const;

private:
    QString why;
};
