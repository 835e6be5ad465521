#pragma once

#include <QByteArray>

#include <optional>
#include <sys/types.h>

// A user of the system as the password database knows it.
struct UserAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray name;
    QByteArray home;

    static std::optional<UserAccount> byUid(uid_t uid);
};
