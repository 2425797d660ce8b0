#pragma once

#include "lang/String.h"

#include <sys/types.h>

// The permission checks the reload makes on the folders of a service that does not
// run as root. Both report only whether the check passed.
namespace DirectoryChecks {

    // Whether path (symbolic links followed) is readable and writable by the user
    // (owner bits when it owns the file), else by the group (group bits when the
    // file belongs to it), else by others; for a directory and depth > 0 also every
    // entry below it, with depth - 1. An entry that cannot be examined fails.
    bool isReadWritableTree(const String& path, uid_t uid, gid_t gid, int depth);

    // Whether path and, for a directory, everything below it belongs to the user.
    // Symbolic links are judged by their own owner and never followed.
    bool isOwnedTree(const String& path, uid_t uid);
}  // namespace DirectoryChecks
