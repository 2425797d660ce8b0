#pragma once

#include "lang/String.h"

#include <sys/types.h>

#include <optional>

// Thread-safe look-ups in the user and group databases.
class UserDatabase {
public:
    UserDatabase() = delete;

    // nullopt when there is no such name (or the database cannot be read).
    static std::optional<uid_t> userId(const String& name);
    static std::optional<gid_t> groupId(const String& name);
    // The name of an id, or the id in decimal when it has no name.
    static String userName(uid_t uid);
    static String groupName(gid_t gid);
};
