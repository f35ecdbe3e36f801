// Whether a folder's names ignore letter case, asked of the file system by
// a lookup, for file systems whose type does not tell (FUSE, others).
#pragma once

#include <string>

namespace quenda::platform::posix {

// Whether a name looked up in the other letter case finds the same entry:
// the folder's own name in its parent, where that is on the same file
// system and has letters; otherwise the first name in the folder that has
// letters; in a folder without such a name, a temporary file of the
// program's own, removed again. false when the folder cannot be asked.
bool LookupsIgnoreLetterCase(const std::string& folder);

}  // namespace quenda::platform::posix
