#pragma once

#include <QByteArray>
#include <QString>

// A removal script that is safe to run as root, read into memory: its real path lies inside the
// uninstaller's bundle, it is a regular file owned by root that no one else may write, and so
// is every folder above it. Running the bytes read here (not the file again) leaves no gap for
// the file to be swapped, and lets a script remove its own bundle while later ones still run.
class TrustedScript
{
public:
    // Checks and reads the script at path; on refusal isValid() is false and error() says why.
    static TrustedScript load(const QString& path, const QString& bundleDir);

    bool isValid() const { return valid; }
    QString error() const { return why; }
    QString path() const { return realPath; } // the real path, for messages and $0
    QByteArray content() const { return bytes; }

private:
    bool valid = false;
    QString why;
    QString realPath;
    QByteArray bytes;
};
