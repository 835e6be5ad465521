#pragma once

#include <QByteArray>
#include <QString>

// The folder where the single-instance channel of this user lives. Only a folder that is this
// user's alone will do: one that another user can write into (or that another user owns) would
// let that user answer the channel in our place and keep every copy from starting.

// Opens `path` and checks the opened folder (not the name): a real folder, not a symbolic link,
// owned by this user, mode 0700. With `make`, a missing folder is made first; one that this call
// made is given mode 0700 if the umask took bits away. Returns the open descriptor, or -1.
int openPrivateFolder(const QByteArray& path, bool make);

// The user's private runtime folder, opened once and held open for the whole run: $XDG_RUNTIME_DIR
// if it passes the checks, else <temporary folder>/runtime-<uid> (made if missing). The result is
// a path that reaches the opened folder itself, so a later rename or swap of the name changes
// nothing. Empty when neither will do.
QString privateRuntimeFolder();
