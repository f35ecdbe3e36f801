// Folder test and folder creation with every missing parent.
#pragma once

#include "common/text.h"

namespace quenda {

// True when the path names an existing folder, following links. When the
// attributes cannot be read, only "not there" errors make it false; any
// other error (access denied) counts as an existing folder. "*" and "?"
// are plain characters here: only the caller knows a typed mask.
bool FolderExists(TextView path);

// Creates the folder and every missing folder above it; a trailing "\" is
// ignored. True when the folder exists afterwards; *created (when given)
// tells whether this call made the folder itself, *error (when given) the
// system error code of a folder that could not be made.
bool CreateFolderTree(TextView path, bool* created = nullptr, uint32_t* error = nullptr);

}  // namespace quenda
