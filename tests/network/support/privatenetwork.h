#pragma once

#include <QString>

// Moves the calling process (before it starts any thread) into a network namespace of its own
// with only the loopback interface, up. Returns an empty text on success, else why it failed.
// Tests that answer on UDP port 5353 themselves use it, so that they meet no other responder.
QString enterPrivateNetwork();

// Under CI a test that cannot run is a failure, elsewhere it is skipped with the reason.
#define REQUIRE_PRIVATE_NETWORK(reason)                                                            \
    do {                                                                                           \
        if (!(reason).isEmpty()) {                                                                 \
            if (qEnvironmentVariableIsSet("CI"))                                                   \
                QFAIL(qPrintable(QStringLiteral("no private network namespace: ") + (reason)));    \
            QSKIP(qPrintable(QStringLiteral("needs a private network namespace (root): ") + (reason))); \
        }                                                                                          \
    } while (false)
