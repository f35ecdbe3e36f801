// The file search on POSIX systems: the entries of one folder, matched
// against a wildcard mask without case and filtered by their attributes.
// Names come back with raw "\" bytes and undecodable bytes escaped, so every
// name survives the round trip.
#include <dirent.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/wildcard.h"
#include "platform/errors.h"
#include "platform/search.h"
#include "platform/locale.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"

namespace quenda::platform {

using posix::KindAttributes;

struct FileSearch::Impl {
  DIR* folder = nullptr;
  // The mask upper-cased; each name is upper-cased the same way.
  WildcardMask mask;
  uint32_t filter = 0;

  Impl(DIR* opened, TextView name_mask, uint32_t attribute_filter)
      : folder(opened), mask(UpperCase(name_mask)), filter(attribute_filter) {}
  ~Impl() {
    if (folder != nullptr) closedir(folder);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The attributes of one entry, the entry itself and not what a link
  // leads to: a link is copied as a link, also one to a folder, which is
  // therefore not walked. A link, a pipe, a socket or a device is marked
  // special; the folder entry tells each kind without a system call, which
  // is needed only where the file system does not tell it there.
  uint32_t EntryAttributes(const dirent& entry, TextView name) const {
    unsigned char type = entry.d_type;
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (fstatat(dirfd(folder), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return KindAttributes(false, name);
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_REG || type == DT_DIR) return KindAttributes(type == DT_DIR, name);
    return KindAttributes(false, name) | kAttrSpecial;
  }

  bool Next(SearchEntry& result) {
    constexpr uint32_t kFiltered = kAttrHidden | kAttrSystem | kAttrDirectory;
    while (dirent* entry = readdir(folder)) {
      // Decoded into the entry's own text, whose room serves the next name.
      Text& name = result.name;
      posix::FromSystemName(entry->d_name, name);
      if (!mask.MatchesEveryName() && !mask.Matches(UpperCase(name))) continue;
      const uint32_t attributes = EntryAttributes(*entry, name);
      if ((attributes & kFiltered & ~filter) != 0) continue;
      result.attributes = attributes;
      return true;
    }
    return false;
  }
};

FileSearch::FileSearch() = default;
FileSearch::~FileSearch() = default;

bool FileSearch::First(TextView pattern, uint32_t filter, SearchEntry& entry) {
  Close();
  try {
    const size_t delimiter = pattern.rfind(posix::kDelimiter);
    const TextView folder_part = delimiter == TextView::npos ? TextView() : pattern.substr(0, delimiter + 1);
    const TextView mask = delimiter == TextView::npos ? pattern : pattern.substr(delimiter + 1);
    const std::string folder = folder_part.empty() ? std::string(".") : posix::ToSystemPath(folder_part);
    // Listed through its held handle: a link put in place of a folder of
    // the run is never listed, what it leads to never read.
    const int fd = posix::AtHeldFolder(folder, [](const char* self) {
      return open(self, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    });
    DIR* opened = fd >= 0 ? fdopendir(fd) : nullptr;
    if (opened == nullptr) {
      const int error = errno;
      if (fd >= 0) close(fd);
      error_ = error == ENOENT ? kErrPathNotFound : posix::MapErrno(error);
      return false;
    }
    error_ = 0;
    impl_ = std::make_unique<Impl>(opened, mask, filter);
    if (impl_->Next(entry)) return true;
  } catch (...) {
    // A search reports trouble only as "nothing found".
  }
  Close();
  return false;
}

bool FileSearch::Next(SearchEntry& entry) {
  if (!impl_) return false;
  try {
    return impl_->Next(entry);
  } catch (...) {
    return false;
  }
}

void FileSearch::Close() { impl_.reset(); }

}  // namespace quenda::platform
