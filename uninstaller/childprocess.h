#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QMap>

#include <optional>
#include <sys/types.h>

// A program run to its end, started straight from an argument list (no shell in between), with
// the caller's standard streams so its output reaches the same place as the caller's.
class ChildProcess
{
public:
    // The user the program runs as: user and group ids, and the name whose groups it gets.
    struct Identity {
        uid_t uid = 0;
        gid_t gid = 0;
        QByteArray name;
    };

    struct Result {
        int startError = 0; // errno when the program could not be started as asked, else 0
        int status = 0;     // its exit status, or 128 + the number of the signal that ended it
        bool succeeded() const { return startError == 0 && status == 0; }
    };

    QByteArray program;                        // absolute path
    QByteArrayList arguments;                  // argv, argv[0] first
    std::optional<QByteArrayList> environment; // its whole environment; unset: the caller's
    std::optional<Identity> identity;          // unset: the caller's
    std::optional<QByteArray> workingDirectory; // unset: the caller's
    // Bytes the program finds open for reading at a descriptor number (0: its standard input),
    // each in a sealed memory file that nothing can change once it is handed over. Numbers
    // below 100.
    QMap<int, QByteArray> inputs;

    Result run() const;
};
