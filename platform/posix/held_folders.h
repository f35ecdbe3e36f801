// The folders a thread's files come from and go to, held open while its
// files stay in the same folder: a file opened or made by its name in a held
// folder spares the system the walk along the whole path, once per file.
// A call on a held folder that fails is made again by the whole path, so a
// failure says what it says by path; a folder removed meanwhile is let go.
#pragma once

#include <string>
#include <string_view>

namespace quenda::platform::posix {

class HeldFolder {
 public:
  HeldFolder() = default;
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // The descriptor of folder (its full path in the system's form), opened
  // on the first call for it; -1 when it cannot be opened, and for a
  // relative path.
  int Descriptor(std::string_view folder);
  // The same for the folder of path (a full path in the system's form);
  // name then points at path's last name. -1 for a path without both.
  int DescriptorOfFolderOf(const std::string& path, const char*& name);
  // Whether a new file in the held folder gets the mode it is made with,
  // less the umask: the folder has no default ACL to give it another.
  // Asked once per folder held; false when it cannot be told.
  bool GivesPlainModes();
  // Lets the held folder go: the next call opens it anew by its path.
  void Forget();

 private:
  std::string folder_;
  int fd_ = -1;
  int plain_modes_ = -1;  // -1 not asked yet, 0 no, 1 yes
};

// The calling thread's held folders: one for the files it reads, one for
// the files it makes.
HeldFolder& SourceFolderOfThread();
HeldFolder& TargetFolderOfThread();

}  // namespace quenda::platform::posix
