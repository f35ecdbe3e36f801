// Whether a folder's names ignore letter case on POSIX systems: FAT, exFAT
// and Windows shares do, as does a folder of ext4 or f2fs with case folding
// switched on. A file system whose type does not tell (FUSE, others) is
// asked by one lookup: the folder's own name, or a name in it, in the other
// letter case (in an empty folder of its own, a temporary file's name).
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "platform/file_stream.h"
#include "platform/paths.h"
#include "platform/temp_file.h"
#include "platform/posix/file_system_types.h"
#include "platform/posix/letter_case.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"

namespace quenda::platform {

namespace {

constexpr unsigned int kCasefoldFlag = 0x40000000;  // FS_CASEFOLD_FL

// The name with its ASCII letters in the other case; empty without letters.
std::string OtherCase(const std::string& name) {
  std::string other = name;
  bool changed = false;
  for (char& c : other) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (std::islower(byte)) {
      c = static_cast<char>(std::toupper(byte));
      changed = true;
    } else if (std::isupper(byte)) {
      c = static_cast<char>(std::tolower(byte));
      changed = true;
    }
  }
  return changed ? other : std::string();
}

// Whether the folder's listing holds an entry of exactly this name.
bool Listed(const std::string& folder, const std::string& name) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return true;  // cannot tell: taken as a name of its own
  bool found = false;
  for (struct dirent* entry; !found && (entry = readdir(listing)) != nullptr;) found = name == entry->d_name;
  closedir(listing);
  return found;
}

// Whether path, looked up in the other letter case, is the same entry.
// false for a name without letters too. Some FUSE file systems (fusefat)
// give every lookup an inode number of its own: a name in the other case
// that is found but not listed is the same entry all the same.
bool SameInOtherCase(const std::string& folder, const std::string& name, const struct stat& info) {
  const std::string other = OtherCase(name);
  if (other.empty()) return false;
  struct stat found {};
  if (lstat((folder + "/" + other).c_str(), &found) != 0 || found.st_dev != info.st_dev) return false;
  return found.st_ino == info.st_ino || !Listed(folder, other);
}

}  // namespace

bool posix::LookupsIgnoreLetterCase(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return false;
  // The folder's own name in its parent, where that is on the same file
  // system and the name has letters.
  const size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash + 1 < folder.size()) {
    const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
    struct stat parent_info {};
    const std::string name = folder.substr(slash + 1);
    if (stat(parent.c_str(), &parent_info) == 0 && parent_info.st_dev == info.st_dev && !OtherCase(name).empty()) {
      return SameInOtherCase(parent, name, info);
    }
  }
  // Otherwise the first name in it that has letters.
  if (DIR* listing = opendir(folder.c_str())) {
    for (struct dirent* entry; (entry = readdir(listing)) != nullptr;) {
      const std::string name = entry->d_name;
      if (OtherCase(name).empty()) continue;
      struct stat entry_info {};
      if (lstat((folder + "/" + name).c_str(), &entry_info) != 0) continue;
      closedir(listing);
      return SameInOtherCase(folder, name, entry_info);
    }
    closedir(listing);
  }
  // An empty folder of its own (a new one at the root of a share): a
  // temporary file of the program's own is the name to ask with.
  TempFile probe;
  FileStream stream;
  if (probe.Create(posix::FromSystemPath(folder), stream) != 0) return false;
  stream.Close();
  struct stat probe_info {};
  const std::string path = posix::ToSystemPath(probe.Path());
  const size_t name_at = path.find_last_of('/') + 1;
  return lstat(path.c_str(), &probe_info) == 0 && SameInOtherCase(folder, path.substr(name_at), probe_info);
}

bool IgnoresLetterCase(TextView folder) {
  std::string path = posix::ToSystemPath(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) path = ".";
  // The folder as the run reached it (a folder of the run through its held
  // handle); the lookups by name below ask in it and its parent.
  struct statfs system {};
  if (posix::AtHeldFolder(path, [&system](const char* self) { return statfs(self, &system); }) != 0) return false;
  const auto type = static_cast<unsigned long>(system.f_type);
  if (posix::IsFatOrShare(type)) {
    return true;
  }
  if (posix::KeepsLetterCase(type)) {
    const int fd = posix::AtHeldFolder(path, [](const char* self) {
      return open(self, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    });
    if (fd < 0) return false;
    unsigned int flags = 0;
    const bool folded = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & kCasefoldFlag) != 0;
    close(fd);
    return folded;
  }
  return posix::LookupsIgnoreLetterCase(path);
}

}  // namespace quenda::platform
