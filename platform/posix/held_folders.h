// The folders a thread's files come from and go to, held while its files
// stay in the same folder: a file opened or made by its name in a held
// folder spares the system the walk along the whole path, once per file.
// Below the run's folders a folder is reached from their handles, never
// through a link (run_folders.h); a folder removed meanwhile is let go and
// reached anew.
#pragma once

#include <string>
#include <string_view>

#include "platform/posix/run_folders.h"

namespace quenda::platform::posix {

class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // The descriptor of folder (its full path in the system's form), reached
  // on the first call for it; AT_FDCWD for a relative path; -1 when it
  // cannot be reached, with the errno value in Error().
  int Descriptor(std::string_view folder);
  // The same for the folder of path; name then points at path's last name
  // (at the whole path for AT_FDCWD).
  int DescriptorOfFolderOf(const std::string& path, const char*& name);
  // Why the last Descriptor gave -1.
  int Error() const { return error_; }
  // After a call in the held folder failed with ENOENT: whether the folder
  // was removed meanwhile. It is then let go, so that the next call reaches
  // the folder made anew at its path.
  bool WasRemoved();
  // Whether a new file in the held folder gets the mode it is made with,
  // less the umask: the folder has no default ACL to give it another.
  // Asked once per folder held; false when it cannot be told.
  bool GivesPlainModes();
  // Lets the held folder go: the next call reaches it anew.
  void Forget();

 private:
  std::string folder_;
  FolderRef ref_;
  int error_ = 0;
  int plain_modes_ = -1;  // -1 not asked yet, 0 no, 1 yes
};

// The calling thread's held folders: one for the files it reads, one for
// the files it makes.
HeldFolder& SourceFolderOfThread();
HeldFolder& TargetFolderOfThread();

}  // namespace quenda::platform::posix
