// The attribute word of a file or folder, and its read and write by path.
// The low 16 bits are the Windows flags; the POSIX layer keeps the
// permission bits (st_mode & 07777) in the high 16 bits.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quenda::platform {

constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrSystem = 0x4;
constexpr uint32_t kAttrVolumeId = 0x8;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
// The bit Windows keeps for devices: the POSIX search marks with it an entry
// that is neither a plain file nor a folder (a symbolic link, a pipe, a
// socket, a device), to be made anew and never opened for data.
constexpr uint32_t kAttrSpecial = 0x40;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrReparsePoint = 0x400;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;

// The attribute word with the owner's full access added where it holds
// permission bits: a folder the copy must write into while its contents
// arrive. (A word without them is left as it is.)
constexpr uint32_t WithOwnerAccess(uint32_t attributes) {
  return attributes == kInvalidAttributes || (attributes >> 16) == 0 ? attributes : attributes | (0700u << 16);
}

// Attributes of a path, following links; kInvalidAttributes on failure, with
// the system error code in *error when given.
uint32_t ReadAttributes(TextView path, uint32_t* error = nullptr);

// Sets the attributes of a path, following links; false on failure. 0 means
// "normal": the entry becomes writable for its owner.
bool WriteAttributes(TextView path, uint32_t attributes);

// Whether a folder below the target folder that the run did not make keeps
// its own mode and time instead of its source folder's. POSIX: one of
// another user's (a shared folder), which only its owner may change, unless
// the program runs as root; Windows: none (attributes are labels).
bool FoundFolderKeepsItsOwn(TextView path);

// Gives a folder of the target its source folder's attribute word as far
// as the target can hold it; made tells whether it is to end as its source
// folder's (the run made it, or it lies below the target folder).
// Windows: the flags are written either way. POSIX: without made the
// folder keeps its own mode and nothing is written; with it, it gets the
// mode, and a file system that holds no modes takes what it can (the
// answer is then true). false when the folder refused what it can hold.
bool WriteFolderAttributes(TextView path, uint32_t attributes, bool made);

}  // namespace quenda::platform
