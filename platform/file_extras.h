// What a copy carries beyond its data, time and attribute word: the owner
// and group, and the extended attributes (POSIX ACLs among them). Both go
// from the source's open stream to the new file's, before it takes its name.
#pragma once

#include <cstdint>

#include "common/text.h"
#include "platform/file_stream.h"

namespace quenda::platform {

// Gives target, a new file in folder, the owner and group of source as far
// as the process may, as `cp -a` does: both when it runs as root (refused:
// false), otherwise the group where the user belongs to it (a group the
// user cannot give is no failure). attributes, the word the target is to
// get, loses the set-user-id bit where the owner did not arrive and the
// set-group-id bit where the group did not. Nothing is asked of the system
// where the new file has them already. Windows: nothing to do, true.
bool CarryOwner(FileStream& source, FileStream& target, TextView folder, uint32_t& attributes);

// Copies the extended attributes of source to target: the user's (user.*),
// and as root also trusted.*, security.* and the POSIX ACLs
// (system.posix_acl_access, system.posix_acl_default). A target file system
// that holds none is no failure. 0, or the system error code of the first
// attribute refused. Windows: nothing to do, 0.
uint32_t CarryExtendedAttributes(FileStream& source, FileStream& target);

// Gives the folder target the owner, group and extended attributes (a
// default ACL among them) of the folder source, by the same rules. false
// when one was refused. Windows: nothing to do, true.
bool CarryFolderExtras(TextView source, TextView target);

}  // namespace quenda::platform
