// Entries that are no plain file and no folder: symbolic links, named
// pipes, sockets and device files. They are copied as what they are: a link
// as a link with the same target text, never followed; a pipe, a socket or a
// device made anew; none of them is ever opened for data.
#pragma once

#include <cstdint>
#include <string>

#include "common/text.h"
#include "platform/file_stream.h"

namespace quenda::platform {

struct SpecialEntry {
  enum class Kind { kNone, kLink, kPipe, kSocket, kDevice };
  Kind kind = Kind::kNone;
  std::string link_text;  // a link's target, its bytes as written
  uint32_t mode = 0;      // permission bits
  uint32_t owner = 0;
  uint32_t group = 0;
  uint64_t device = 0;    // a device's number
  int64_t size = 0;       // a link's length
  FileTime last_write;
  std::string source_path;  // where it was read, in the system's form
};

// Looks at what stands at path without following a link there: 0, with
// entry.kind kNone for a plain file or a folder (nothing special to make),
// or the system error code. Windows: every entry is kNone (its links are
// followed as before).
uint32_t ReadSpecialEntry(TextView path, SpecialEntry& entry);

// Makes an entry like `entry` at path, where nothing may stand yet
// (kErrAlreadyExists otherwise): the link with its text, the pipe, socket
// or device with the entry's mode less the umask. 0 or the system error
// code (a device the user may not make: kErrAccessDenied).
uint32_t MakeSpecialEntry(TextView path, const SpecialEntry& entry);

// Gives the entry made at path the source's owner, group, mode and extended
// attributes, as far as the process may (as file_extras.h says for files);
// false when one was refused.
bool CarrySpecialOwnerAndMode(TextView path, const SpecialEntry& entry);

// Gives the entry made at path the source's last-write time, the entry
// itself and not what a link leads to; false when refused.
bool CarrySpecialTime(TextView path, const SpecialEntry& entry);

// Gives the file at existing one more name, path, where nothing may stand
// yet (kErrAlreadyExists otherwise): a hard link. 0 or the system error
// code; a file system without hard links refuses.
uint32_t MakeHardLink(TextView existing, TextView path);

}  // namespace quenda::platform
