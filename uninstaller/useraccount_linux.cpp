/*
 * Looks up a uid in the system's password database.
 */
#include "useraccount.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

std::optional<UserAccount> UserAccount::byUid(uid_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // An unknown uid and a failed lookup both end here.
    if (!found)
        return std::nullopt;
    // The entry's strings point into buffer, so QByteArray copies them before it is freed.
    return UserAccount{found->pw_uid, found->pw_gid, QByteArray(found->pw_name), QByteArray(found->pw_dir)};
}
