#pragma once

#include "lang/String.h"

#include <sys/types.h>

#include <optional>

// Thread-safe look-ups in the user and group databases.
namespace UserDatabase {

    // nullopt when there is no such name (or the database cannot be read).
    std::optional<uid_t> userId(const String& name);
    std::optional<gid_t> groupId(const String& name);
    // The name of an id, or the id in decimal when it has no name.
    String userName(uid_t uid);
    String groupName(gid_t gid);
}  // namespace UserDatabase
