// Links, pipes, sockets and devices on POSIX systems, copied as what they
// are (see special_files.h).
#include "platform/special_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/owners.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"
#include "platform/posix/target_probe.h"

namespace quenda::platform {

using posix::MapErrno;
using posix::ToSystemPath;

namespace {

SpecialEntry::Kind KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return SpecialEntry::Kind::kLink;
  if (S_ISFIFO(mode)) return SpecialEntry::Kind::kPipe;
  if (S_ISSOCK(mode)) return SpecialEntry::Kind::kSocket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return SpecialEntry::Kind::kDevice;
  return SpecialEntry::Kind::kNone;
}

// The text of the link name in folder; false with errno when it cannot be
// read.
bool ReadLinkText(int folder, const char* name, size_t size_hint, std::string& text) {
  std::vector<char> buffer(size_hint + 1 > 256 ? size_hint + 1 : 256);
  for (;;) {
    const ssize_t got = readlinkat(folder, name, buffer.data(), buffer.size());
    if (got < 0) return false;
    // A text that fills the buffer may have been cut: asked again, larger.
    if (static_cast<size_t>(got) < buffer.size()) {
      text.assign(buffer.data(), static_cast<size_t>(got));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

uint32_t ReadSpecialEntry(TextView path, SpecialEntry& entry) {
  entry = SpecialEntry{};
  const std::string system_path = ToSystemPath(path);
  const posix::Place place(system_path);
  if (!place.reached()) return MapErrno(place.error());
  struct stat info {};
  if (fstatat(place.folder(), place.name(), &info, AT_SYMLINK_NOFOLLOW) != 0) return MapErrno(errno);
  entry.kind = KindOf(info.st_mode);
  if (entry.kind == SpecialEntry::Kind::kNone) return kErrSuccess;
  entry.source_path = system_path;
  entry.mode = static_cast<uint32_t>(info.st_mode);
  entry.owner = static_cast<uint32_t>(info.st_uid);
  entry.group = static_cast<uint32_t>(info.st_gid);
  entry.device = static_cast<uint64_t>(info.st_rdev);
  entry.size = static_cast<int64_t>(info.st_size);
  entry.last_write = FileTime{static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int32_t>(info.st_mtim.tv_nsec)};
  if (entry.kind == SpecialEntry::Kind::kLink &&
      !ReadLinkText(place.folder(), place.name(), static_cast<size_t>(info.st_size), entry.link_text)) {
    const uint32_t error = MapErrno(errno);
    entry = SpecialEntry{};
    return error;
  }
  return kErrSuccess;
}

uint32_t MakeSpecialEntry(TextView path, const SpecialEntry& entry) {
  if (entry.kind == SpecialEntry::Kind::kNone) return kErrBadFileType;
  const mode_t permissions = static_cast<mode_t>(entry.mode) & 0777;
  bool none_here = false;
  const int result = posix::AtPlace(ToSystemPath(path), [&](int folder, const char* name) {
    // A file system that can make no named pipe (its probe, once per file
    // system, tells) is not asked for one: some answer with EIO, as a share
    // that went away does, and leave a plain file behind.
    if (entry.kind != SpecialEntry::Kind::kLink) {
      struct stat info {};
      char self[40];
      posix::SelfPath(folder, self, sizeof self);
      posix::FileSystemTraits traits;
      if (folder != AT_FDCWD && fstat(folder, &info) == 0 && posix::TraitsOfFileSystem(self, info.st_dev, traits) &&
          !traits.makes_special_files) {
        none_here = true;
        errno = EOPNOTSUPP;
        return -1;
      }
    }
    switch (entry.kind) {
      case SpecialEntry::Kind::kLink:
        return symlinkat(entry.link_text.c_str(), folder, name);
      case SpecialEntry::Kind::kPipe:
        return mkfifoat(folder, name, permissions);
      case SpecialEntry::Kind::kSocket:
        // A socket's node, as a listing shows it; nobody listens on it.
        return mknodat(folder, name, S_IFSOCK | permissions, 0);
      case SpecialEntry::Kind::kDevice:
        return mknodat(folder, name, (static_cast<mode_t>(entry.mode) & S_IFMT) | permissions,
                       static_cast<dev_t>(entry.device));
      case SpecialEntry::Kind::kNone:
        break;
    }
    errno = EINVAL;
    return -1;
  });
  if (none_here) return kErrNoSpecialFiles;
  return result == 0 ? kErrSuccess : MapErrno(errno);
}

bool CarrySpecialOwnerAndMode(TextView path, const SpecialEntry& entry) {
  // Both entries through their held folders, each taken as itself: a link
  // put at either name is never followed.
  posix::Place place(ToSystemPath(path));
  posix::Place source(entry.source_path);
  if (!place.reached() || !source.reached()) return false;
  mode_t mode = static_cast<mode_t>(entry.mode) & 07777;
  const bool owner = posix::GiveOwner(posix::NewEntry{-1, place.Path()}, static_cast<uid_t>(entry.owner),
                                      static_cast<gid_t>(entry.group), &mode);
  // A link has no mode of its own on Linux: what it leads to decides.
  const bool mode_set = entry.kind == SpecialEntry::Kind::kLink ||
                        fchmodat(place.folder(), place.name(), mode, AT_SYMLINK_NOFOLLOW) == 0;
  // Its extended attributes (as root: a security label, say), the link
  // taken as itself.
  const bool extras =
      posix::CopyExtendedAttributes(-1, source.Path(), posix::NewEntry{-1, place.Path()}) == kErrSuccess;
  return owner && mode_set && extras;
}

bool CarrySpecialTime(TextView path, const SpecialEntry& entry) {
  if (entry.last_write.nanoseconds < 0 || entry.last_write.nanoseconds >= 1000000000) return false;
  struct timespec times[2] {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(entry.last_write.ticks);
  times[1].tv_nsec = entry.last_write.nanoseconds;
  return posix::AtPlace(ToSystemPath(path), [&](int folder, const char* name) {
           return utimensat(folder, name, times, AT_SYMLINK_NOFOLLOW);
         }) == 0;
}

uint32_t MakeHardLink(TextView existing, TextView path) {
  const posix::Place from(ToSystemPath(existing));
  const posix::Place to(ToSystemPath(path));
  if (!from.reached()) return MapErrno(from.error());
  if (!to.reached()) return MapErrno(to.error());
  // A file system whose probe found it makes no second names is not asked
  // for one per file: the name gets a copy of its own.
  posix::FileSystemTraits traits;
  if (to.held() && posix::ProbedTraits(to.held()->device, traits) && !traits.makes_links) return kErrNotSupported;
  return linkat(from.folder(), from.name(), to.folder(), to.name(), 0) == 0 ? kErrSuccess : MapErrno(errno);
}

}  // namespace quenda::platform
