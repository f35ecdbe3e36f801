// Where a folder really lies: whether the way up from it, through the
// folders that truly hold it (links on the way to it followed, so that a
// link's folder is not what holds it), meets a given folder.
#pragma once

#include "common/text.h"
#include "platform/entries.h"

namespace quenda::platform {

// Whether folder is the folder ancestor or lies anywhere below it, going up
// from folder until ancestor is met (true), or stop, or the top of the file
// system (false). false too where the way up cannot be followed.
bool FolderLiesWithin(TextView folder, const FileIdentity& ancestor, const FileIdentity& stop);

}  // namespace quenda::platform
