#pragma once

#include <QString>

struct stat;

// What root may trust because no one else can change it: owned by root, writable by no one
// else, and so is every folder above it.
class RootOnly
{
public:
    static bool owns(const struct stat& info);
    // Every folder from `folder` up to "/": a real folder (no link), owned and writable by root
    // alone. False with the reason in why.
    static bool foldersUpFrom(const QString& folder, QString* why);
};
