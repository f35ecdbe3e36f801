// Owners, groups and extended attributes of a new entry on POSIX systems,
// given as `cp -a` gives them; for the copies of plain files (through their
// descriptors) and of links, pipes, sockets and devices (by path, a link
// taken as itself).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quenda::platform::posix {

// A new entry: its descriptor, or (fd -1) its path, where a link is not
// followed.
struct NewEntry {
  int fd = -1;
  const char* path = nullptr;
};

// Whether a new file in folder (its path in the system's form) is the
// process's own in owner and group as it is made: the user's and the
// user's group, where the folder does not give its own group (set-group-id).
// Asked of the system once per folder and thread.
bool NewFileOwnedAs(const std::string& folder, uid_t owner, gid_t group);

// Gives the entry owner and group: both as root, otherwise the group alone
// where the user belongs to it. *mode loses the set-user-id bit where the
// owner did not arrive and the set-group-id bit where the group did not.
// false only where root was refused on a file system that holds owners.
bool GiveOwner(const NewEntry& entry, uid_t owner, gid_t group, mode_t* mode);

// Copies the extended attributes from the source (descriptor, or path with
// a link taken as itself) to the entry: user.*, and as root trusted.*,
// security.* and system.posix_acl_*. A file system that holds none, on
// either side, is no failure. 0 or the system error code of the first one
// refused. *given, where asked for, tells whether any attribute was given.
uint32_t CopyExtendedAttributes(int source_fd, const char* source_path, const NewEntry& entry,
                                bool* given = nullptr);

}  // namespace quenda::platform::posix
