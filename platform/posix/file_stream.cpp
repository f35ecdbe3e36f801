// File streams on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/attributes.h"
#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/posix/held_folders.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"
#include "platform/posix/target_modes.h"
#include "platform/sparse_copy.h"

namespace quenda::platform {

using posix::MapErrno;
using posix::ToSystemPath;

struct FileStream::Impl {
  int fd = -1;
  // What the open learned of the file: its size, and that the position is
  // still at the start. Spares the system calls that would ask again.
  int64_t size_at_open = -1;
  bool at_start = false;
  // The source's time and mode, from the same look at the open file.
  struct stat info_at_open {};
  // The mode a file this stream made has for certain, -1 where it is not
  // known (the folder's default ACL or the extended attributes given since
  // may have made it another).
  int mode_as_made = -1;
};

namespace {

// Runs call(folder, name) for path in the thread's held folder of it: once
// more in the folder now at its path where it failed because the held one
// was removed meanwhile. -1 with errno where it fails, also where the folder cannot be
// reached (a swapped folder: kFolderReplacedErrno).
template <typename Call>
int InHeldFolder(posix::HeldFolder& held, const std::string& path, Call call) {
  for (int round = 0;; ++round) {
    const char* name = nullptr;
    const int folder = held.DescriptorOfFolderOf(path, name);
    if (folder == -1) {
      errno = held.Error();
      return -1;
    }
    const int result = call(folder, name);
    if (result >= 0 || errno == EEXIST || round > 0) return result;
    const int saved = errno;
    if (!held.WasRemoved()) {
      errno = saved;
      return result;
    }
  }
}

}  // namespace

FileStream::FileStream() : impl_(std::make_unique<Impl>()) {}

FileStream::~FileStream() {
  if (impl_->fd >= 0) close(impl_->fd);
}

uint32_t FileStream::OpenRead(TextView path) {
  Close();
  // Non-blocking, so that a FIFO without a writer or a device does not hold
  // the program up before it is refused; a link is not followed (ELOOP), it
  // is copied as a link.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  thread_local std::string system_path;
  ToSystemPath(path, system_path);
  const int fd = InHeldFolder(posix::SourceFolderOfThread(), system_path,
                              [](int folder, const char* name) { return openat(folder, name, kFlags); });
  // A socket cannot be opened at all (ENXIO): it is no regular file either.
  // A link where the listing showed a file was put there meanwhile.
  if (fd < 0) return errno == ENXIO ? kErrBadFileType : errno == ELOOP ? kErrFileReplaced : MapErrno(errno);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error_number = errno;
    close(fd);
    return MapErrno(error_number);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return kErrBadFileType;
  }
  // O_NONBLOCK has no effect on a regular file, so it may stay set.
  impl_->fd = fd;
  impl_->size_at_open = static_cast<int64_t>(info.st_size);
  impl_->info_at_open = info;
  impl_->at_start = true;
  return kErrSuccess;
}

bool FileStream::ReadInfo(FileTime& last_write, uint32_t& attributes) {
  if (impl_->fd < 0 || impl_->size_at_open < 0) return false;
  // A plain file: no name is needed for its flags (hidden is the target's
  // own matter on POSIX, where it is a property of the name).
  attributes = posix::AttributesOf(impl_->info_at_open, u"");
  last_write.ticks = static_cast<int64_t>(impl_->info_at_open.st_mtim.tv_sec);
  last_write.nanoseconds = static_cast<int32_t>(impl_->info_at_open.st_mtim.tv_nsec);
  return true;
}

bool FileStream::SetLastWriteTime(const FileTime& last_write) {
  if (impl_->fd < 0 || last_write.nanoseconds < 0 || last_write.nanoseconds >= 1000000000) return false;
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;  // the last access stays as it is
  times[1].tv_sec = static_cast<time_t>(last_write.ticks);
  times[1].tv_nsec = last_write.nanoseconds;
  return futimens(impl_->fd, times) == 0;
}

bool FileStream::CarriesSourceInfo() const { return false; }

bool FileStream::SizeMayMislead() const {
  struct statfs system {};
  if (impl_->fd < 0 || fstatfs(impl_->fd, &system) != 0) return false;
  // sysfs, procfs, debugfs, tracefs, securityfs, configfs, the control
  // groups, efivarfs, pstore, bpf.
  constexpr unsigned long kKernelFiles[] = {0x62656572, 0x9fa0,     0x64626720, 0x74726163, 0x73636673, 0x62656570,
                                            0x63677270, 0x27e0eb,   0xde5e81e4, 0x6165676C, 0xcafe4a11};
  for (const unsigned long type : kKernelFiles) {
    if (static_cast<unsigned long>(system.f_type) == type) return true;
  }
  return false;
}

bool FileStream::SetAttributes(uint32_t attributes) {
  if (impl_->fd < 0 || attributes == kInvalidAttributes) return false;
  // A word with permission bits sets them as they are: no need to look at
  // the file first (a stream is never a folder).
  // A target without modes (FAT, a share) takes what it can hold.
  if ((attributes >> 16) != 0) {
    const mode_t wanted = static_cast<mode_t>(attributes >> 16) & 07777;
    // A file made with exactly this mode has it.
    if (impl_->mode_as_made == static_cast<int>(wanted)) return true;
    return posix::SetModeAsTargetCan(impl_->fd, wanted);
  }
  struct stat info {};
  if (fstat(impl_->fd, &info) != 0) return false;
  const mode_t wanted = posix::ModeForAttributes(info.st_mode, attributes);
  return wanted == (info.st_mode & 07777) || posix::SetModeAsTargetCan(impl_->fd, wanted);
}

void FileStream::ModeMayHaveChanged() { impl_->mode_as_made = -1; }

namespace {

// The mode a new file is made with: the one it is meant to have, which the
// umask trims, so that a copy whose exact mode is refused later keeps what a
// plain new file of that mode gets, as cp without -p leaves it
// (target_modes.h). The set-id and sticky bits come only with the exact
// mode.
mode_t NewFileMode(uint32_t attributes) {
  return attributes != kInvalidAttributes && (attributes >> 16) != 0 ? static_cast<mode_t>(attributes >> 16) & 0777
                                                                     : 0600;
}

// Whether naming a file through its own descriptor has been refused (no
// privilege to, on a kernel before 6.10): then it goes through /proc.
std::atomic<bool> naming_by_descriptor_refused{false};

}  // namespace

bool posix::UnnamedFilesCanBeNamed() {
  // Through /proc/self/fd any process can; without /proc only one with the
  // privilege, which cannot be told beforehand.
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}

uint32_t FileStream::CreateNew(TextView path, uint32_t attributes) {
  Close();
  const mode_t mode = NewFileMode(attributes);
  // Never through a link: O_EXCL refuses one at the name itself.
  const int fd = posix::AtPlace(ToSystemPath(path), [&](int folder, const char* name) {
    return openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  });
  if (fd < 0) return errno == EEXIST ? kErrFileExists : MapErrno(errno);
  impl_->fd = fd;
  impl_->at_start = true;
  return kErrSuccess;
}

uint32_t FileStream::CreateUnnamed(TextView folder, uint32_t attributes) {
  Close();
  thread_local std::string path;
  ToSystemPath(folder, path);
  if (path.empty()) path = ".";
  constexpr int kFlags = O_TMPFILE | O_RDWR | O_CLOEXEC;
  const mode_t mode = NewFileMode(attributes);
  posix::HeldFolder& held = posix::TargetFolderOfThread();
  // In the held folder itself ("." of it), again in the folder now at its
  // path where the held one was removed meanwhile.
  if (path.back() != '/') path += '/';
  path += '.';
  const int fd = InHeldFolder(held, path, [&](int at, const char* name) { return openat(at, name, kFlags, mode); });
  if (fd >= 0) {
    bool umask_known = false;
    const mode_t mask = posix::ProcessUmask(&umask_known);
    if (umask_known && held.GivesPlainModes()) impl_->mode_as_made = static_cast<int>(mode & ~mask);
  }
  if (fd < 0) {
    // A file system without such files, or a kernel without O_TMPFILE
    // (which then opens the folder itself, and refuses it for writing).
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? kErrNotSupported : MapErrno(errno);
  }
  impl_->fd = fd;
  impl_->at_start = true;
  return kErrSuccess;
}

namespace {

// Links the open file fd, which has no name yet, as name in folder (a
// descriptor, or AT_FDCWD for a whole path): by its descriptor, or where
// that is refused, through /proc. 0, or -1 with errno.
int LinkAs(int fd, int folder, const char* name) {
  if (!naming_by_descriptor_refused.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
    // ENOENT from the descriptor itself: no privilege to name it that way.
    if (errno != ENOENT && errno != EPERM) return -1;
    naming_by_descriptor_refused.store(true, std::memory_order_relaxed);
  }
  char own[48];
  std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, own, folder, name, AT_SYMLINK_FOLLOW);
}

}  // namespace

uint32_t FileStream::Name(TextView path) {
  if (impl_->fd < 0) return kErrInvalidHandle;
  thread_local std::string target;
  ToSystemPath(path, target);
  // By its name in the thread's held folder.
  const int fd = impl_->fd;
  if (InHeldFolder(posix::TargetFolderOfThread(), target,
                   [fd](int folder, const char* name) { return LinkAs(fd, folder, name); }) == 0) {
    return kErrSuccess;
  }
  return errno == EEXIST ? kErrAlreadyExists : MapErrno(errno);
}

uint32_t FileStream::OpenWrite(TextView path) {
  Close();
  const int fd = posix::AtPlace(ToSystemPath(path), [](int folder, const char* name) {
    return openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  });
  if (fd < 0) return MapErrno(errno);
  struct stat info {};
  const uint32_t error = fstat(fd, &info) != 0 ? MapErrno(errno) : S_ISREG(info.st_mode) ? kErrSuccess : kErrBadFileType;
  if (error != kErrSuccess) {
    close(fd);
    return error;
  }
  impl_->fd = fd;
  impl_->at_start = true;
  return kErrSuccess;
}

uint32_t FileStream::Seek(int64_t offset) {
  if (impl_->fd < 0) return kErrInvalidHandle;
  if (lseek(impl_->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return MapErrno(errno);
  impl_->at_start = offset == 0;
  return kErrSuccess;
}

uint32_t FileStream::GetSize(int64_t& size) {
  size = 0;
  if (impl_->fd < 0) return kErrInvalidHandle;
  if (impl_->size_at_open >= 0) {
    size = impl_->size_at_open;
    return kErrSuccess;
  }
  struct stat info {};
  if (fstat(impl_->fd, &info) != 0) return MapErrno(errno);
  size = static_cast<int64_t>(info.st_size);
  return kErrSuccess;
}

uint32_t FileStream::Rewind() {
  if (impl_->fd < 0) return kErrInvalidHandle;
  if (impl_->at_start) return kErrSuccess;
  if (lseek(impl_->fd, 0, SEEK_SET) < 0) return MapErrno(errno);
  impl_->at_start = true;
  return kErrSuccess;
}

uint32_t FileStream::Read(void* buffer, size_t size, size_t& done) {
  done = 0;
  if (impl_->fd < 0) return kErrInvalidHandle;
  for (;;) {
    const ssize_t count = read(impl_->fd, buffer, size);
    impl_->at_start = false;
    if (count >= 0) {
      done = static_cast<size_t>(count);
      return kErrSuccess;
    }
    if (errno != EINTR) return MapErrno(errno);
  }
}

uint32_t FileStream::Write(const void* buffer, size_t size, size_t& done) {
  done = 0;
  if (impl_->fd < 0) return kErrInvalidHandle;
  if (size > 0) impl_->at_start = false;
  return posix::WriteAll(impl_->fd, static_cast<const char*>(buffer), size, &done);
}

namespace {

// Copies length bytes at offset from one file to the same offset of the
// other, inside the system where it can, through a buffer where it cannot.
uint32_t CopyRange(int from, int to, int64_t offset, int64_t length) {
  off_t in = static_cast<off_t>(offset);
  off_t out = static_cast<off_t>(offset);
  while (length > 0) {
    const ssize_t count = copy_file_range(from, &in, to, &out, static_cast<size_t>(length), 0);
    if (count > 0) {
      length -= count;
      continue;
    }
    if (count == 0) return kErrHandleEof;  // the source has become shorter
    const int error_number = errno;
    if (error_number == EINTR) continue;
    if (error_number != EXDEV && error_number != EINVAL && error_number != ENOSYS && error_number != EOPNOTSUPP) {
      return MapErrno(error_number);
    }
    // Not inside the system between these two: through a buffer.
    char buffer[65536];
    while (length > 0) {
      const ssize_t got = pread(from, buffer, static_cast<size_t>(std::min<int64_t>(length, sizeof buffer)), in);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return MapErrno(errno);
      if (got == 0) return kErrHandleEof;
      size_t written = 0;
      while (written < static_cast<size_t>(got)) {
        const ssize_t put = pwrite(to, buffer + written, static_cast<size_t>(got) - written, out);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return MapErrno(errno);
        written += static_cast<size_t>(put);
        out += put;
      }
      in += got;
      length -= got;
    }
  }
  return kErrSuccess;
}

}  // namespace

namespace {

// Writes zeros into to from begin up to end; 0 or the system error code.
uint32_t WriteZeros(int to, int64_t begin, int64_t end) {
  static const char zeros[65536] = {};
  while (begin < end) {
    const ssize_t put = pwrite(to, zeros, static_cast<size_t>(std::min<int64_t>(end - begin, sizeof zeros)),
                               static_cast<off_t>(begin));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return MapErrno(errno);
    begin += put;
  }
  return kErrSuccess;
}

}  // namespace

// A source with fewer blocks than its size has holes: only its data regions
// are copied, found with SEEK_DATA and SEEK_HOLE, and the size is set at the
// end, so the copy has the same holes (also one at the end). Progress is the
// position in the file.
uint32_t FileStream::CopySparse(FileStream& source, int64_t size, int64_t& done, const Progress& progress) {
  const int from = source.impl_->fd;
  const int to = impl_->fd;
  source.impl_->at_start = impl_->at_start = false;
  const FindDataRegion find = [from](int64_t position, DataRegion& region) -> uint32_t {
    const off_t data = lseek(from, static_cast<off_t>(position), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) return kErrHandleEof;
      return position == 0 ? kErrNotSupported : MapErrno(errno);
    }
    const off_t hole = lseek(from, data, SEEK_HOLE);
    if (hole < 0) return MapErrno(errno);
    region = {static_cast<int64_t>(data), static_cast<int64_t>(hole)};
    return kErrSuccess;
  };
  // A target that refuses holes (FUSE FAT drivers refuse a write beyond
  // the end, or a size set beyond it) gets the holes written as zeros from
  // then on: the copy is whole, with the same data.
  int64_t written_end = 0;
  bool holes_refused = false;
  const CopyDataRange copy = [&](int64_t offset, int64_t length) {
    if (holes_refused && offset > written_end) {
      if (const uint32_t error = WriteZeros(to, written_end, offset)) return error;
      written_end = offset;
    }
    uint32_t error = CopyRange(from, to, offset, length);
    if (error != kErrSuccess && !holes_refused && offset > written_end && error != kErrDiskFull &&
        error != kErrHandleEof) {
      holes_refused = true;
      if (const uint32_t zeros = WriteZeros(to, written_end, offset)) return zeros;
      error = CopyRange(from, to, offset, length);
    }
    if (error == kErrSuccess) written_end = offset + length;
    return error;
  };
  if (const uint32_t error = CopyDataRegions(size, find, copy, progress)) return error;
  // A source that has become shorter meanwhile: the copy ends where it does.
  struct stat now {};
  const int64_t end = fstat(from, &now) == 0 && now.st_size < size ? static_cast<int64_t>(now.st_size) : size;
  if (ftruncate(to, static_cast<off_t>(end)) != 0) {
    const int refusal = errno;
    if (end <= written_end) return MapErrno(refusal);
    if (const uint32_t error = WriteZeros(to, written_end, end)) return error;
  }
  done = end;
  return kErrSuccess;
}

uint32_t FileStream::CopyFrom(FileStream& source, int64_t size, int64_t& done, const Progress& progress) {
  done = 0;
  if (impl_->fd < 0 || source.impl_->fd < 0) return kErrInvalidHandle;
  const struct stat& info = source.impl_->info_at_open;
  if (size > 0 && size == static_cast<int64_t>(info.st_size) && static_cast<int64_t>(info.st_blocks) * 512 < size) {
    const uint32_t sparse = CopySparse(source, size, done, progress);
    if (sparse != kErrNotSupported) return sparse;
    // A file system that cannot tell its holes: every byte is copied.
    if (lseek(source.impl_->fd, 0, SEEK_SET) < 0 || lseek(impl_->fd, 0, SEEK_SET) < 0) return MapErrno(errno);
  }
  while (done < size) {
    if (done > 0 && progress && !progress(done)) return kErrRequestAborted;
    const int64_t step = size - done < kCopyStep ? size - done : kCopyStep;
    const ssize_t count =
        copy_file_range(source.impl_->fd, nullptr, impl_->fd, nullptr, static_cast<size_t>(step), 0);
    source.impl_->at_start = impl_->at_start = false;
    if (count < 0) {
      const int error_number = errno;
      if (error_number == EINTR) continue;
      if (done == 0 && (error_number == EXDEV || error_number == EINVAL || error_number == ENOSYS ||
                        error_number == EOPNOTSUPP || error_number == EBADF)) {
        return kErrNotSupported;
      }
      const uint32_t code = MapErrno(error_number);
      // Part of the data has moved: this is a failure, not a refusal.
      return code == kErrNotSupported ? kErrGenFailure : code;
    }
    if (count == 0) {
      // Some file systems hand out no data this way although the file has
      // some (kernel files that report a size); the buffer copy sees them.
      // Later, the source has ended early: a short copy.
      return done == 0 ? kErrNotSupported : kErrSuccess;
    }
    done += static_cast<int64_t>(count);
  }
  return kErrSuccess;
}

uint32_t FileStream::NextData(int64_t position, int64_t& data, int64_t& end) {
  if (impl_->fd < 0) return kErrInvalidHandle;
  impl_->at_start = false;
  const off_t found = lseek(impl_->fd, static_cast<off_t>(position), SEEK_DATA);
  if (found < 0) {
    if (errno == ENXIO) return kErrHandleEof;
    return errno == EINVAL ? kErrNotSupported : MapErrno(errno);
  }
  const off_t hole = lseek(impl_->fd, found, SEEK_HOLE);
  if (hole < 0) return MapErrno(errno);
  data = static_cast<int64_t>(found);
  end = static_cast<int64_t>(hole);
  return kErrSuccess;
}

bool FileStream::OwnCopyCarriesAll() { return true; }

uint32_t FileStream::SetEnd(int64_t size) {
  if (impl_->fd < 0) return kErrInvalidHandle;
  return ftruncate(impl_->fd, static_cast<off_t>(size)) == 0 ? kErrSuccess : MapErrno(errno);
}

uint32_t FileStream::Close() {
  if (impl_->fd < 0) return kErrSuccess;
  const int fd = impl_->fd;
  impl_->fd = -1;
  impl_->size_at_open = -1;
  impl_->at_start = false;
  impl_->mode_as_made = -1;
  return close(fd) == 0 ? kErrSuccess : MapErrno(errno);
}

bool FileStream::IsOpen() const { return impl_->fd >= 0; }

intptr_t FileStream::NativeHandle() const { return impl_->fd; }

bool FileStream::ReadNames(uint64_t& volume, uint64_t& index, uint64_t& names) const {
  if (impl_->fd < 0 || impl_->size_at_open < 0) return false;
  volume = static_cast<uint64_t>(impl_->info_at_open.st_dev);
  index = static_cast<uint64_t>(impl_->info_at_open.st_ino);
  names = static_cast<uint64_t>(impl_->info_at_open.st_nlink);
  return true;
}

bool FileStream::ReadOwner(uint32_t& owner, uint32_t& group) const {
  if (impl_->fd < 0 || impl_->size_at_open < 0) return false;
  owner = static_cast<uint32_t>(impl_->info_at_open.st_uid);
  group = static_cast<uint32_t>(impl_->info_at_open.st_gid);
  return true;
}

}  // namespace quenda::platform
