// The file layer on POSIX systems. Paths arrive with "\" delimiters and are
// turned into "/" at each system call; names read from the disk come back
// with raw "\" bytes and undecodable bytes escaped, so every name survives
// the round trip.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/posix/posix_util.h"

namespace quenda::platform {

namespace {

using posix::FromSystemName;
using posix::FromSystemPath;
using posix::MapErrno;
using posix::ToSystemPath;

constexpr char16_t kDelimiter = u'\\';

// The last name of a path, trailing delimiters ignored; empty for a root.
TextView LastComponent(TextView path) {
  while (!path.empty() && path.back() == kDelimiter) path.remove_suffix(1);
  const size_t delimiter = path.rfind(kDelimiter);
  return delimiter == TextView::npos ? path : path.substr(delimiter + 1);
}

bool IsDotEntry(TextView name) { return name == u"." || name == u".."; }

// The attribute word of an entry: the Windows flags that its mode and name
// stand for, and the permission bits in the high half.
uint32_t AttributesOf(const struct stat& info, TextView name) {
  // The high half holds the mode with its type bits, as zip archives keep
  // it, so that it is never 0 for a real entry, not even for mode 0000.
  uint32_t attributes = static_cast<uint32_t>(info.st_mode & 0177777) << 16;
  if ((info.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  if (!name.empty() && name.front() == u'.' && !IsDotEntry(name)) attributes |= kAttrHidden;
  attributes |= S_ISDIR(info.st_mode) ? kAttrDirectory : kAttrArchive;
  return attributes;
}

// The current folder in the program's form ("\home\me"); empty when the
// system cannot tell it (a removed current folder).
Text CurrentFolder() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return FromSystemPath(buffer.data());
}

// Appends the names of rest to names, resolving "." and ".." and dropping
// empty names (repeated delimiters); ".." never climbs above the root.
void ResolveNames(TextView rest, std::vector<Text>& names) {
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find(kDelimiter, start);
    if (end == TextView::npos) end = rest.size();
    const TextView name = rest.substr(start, end - start);
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != u".") {
      names.emplace_back(name);
    }
    start = end + 1;
  }
}

// The UTC offset in force now, in seconds east of Greenwich. Both time
// directions use it, so a time read and written again arrives unchanged.
long CurrentUtcOffset() {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A file-name pattern in upper case, split into characters (a surrogate
// pair is one character), matched against names upper-cased the same way.
using Characters = std::vector<char32_t>;

Characters SplitCharacters(TextView text) {
  Characters characters;
  characters.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      characters.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                           (static_cast<char32_t>(text[i + 1]) - 0xDC00));
      ++i;
    } else {
      characters.push_back(c);
    }
  }
  return characters;
}

// "*" matches any run of characters, "?" exactly one, everything else
// itself. The last "*" seen is the one to widen when a later part fails.
bool MatchCharacters(const Characters& mask, const Characters& name) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t m = 0;
  size_t n = 0;
  size_t star = kNone;
  size_t star_name = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == U'?' || (mask[m] != U'*' && mask[m] == name[n]))) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == U'*') {
      star = m++;
      star_name = n;
    } else if (star != kNone) {
      m = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  return m == mask.size();
}

class NameMask {
 public:
  explicit NameMask(TextView mask) : mask_(SplitCharacters(UpperCase(mask))) {
    // As on Windows, a mask ending in ".*" also takes names without a dot:
    // "abc.*" matches "abc", and "*.*" matches every name.
    if (mask_.size() >= 2 && mask_[mask_.size() - 2] == U'.' && mask_.back() == U'*') {
      without_dot_.assign(mask_.begin(), mask_.end() - 2);
      has_dot_star_ = true;
    }
  }

  bool Matches(TextView name) const {
    if (mask_.empty()) return false;
    const Characters upper = SplitCharacters(UpperCase(name));
    return MatchCharacters(mask_, upper) || (has_dot_star_ && MatchCharacters(without_dot_, upper));
  }

 private:
  Characters mask_;
  Characters without_dot_;
  bool has_dot_star_ = false;
};

}  // namespace

bool IsDriveColon(TextView path, size_t index) {
  if (index != 1 || path.size() < 2 || path[1] != u':') return false;
  const char16_t letter = path[0];
  return (letter >= u'a' && letter <= u'z') || (letter >= u'A' && letter <= u'Z');
}

bool SamePath(TextView a, TextView b) { return a == b; }

Text FullPathName(TextView path) {
  Text text(path);
  for (char16_t& c : text) {
    if (c == u'/') c = kDelimiter;
  }
  if (text.empty()) return {};

  // The root that ".." cannot leave, always ending with "\", and the rest.
  Text root;
  Text rest;
  if (IsDriveColon(text, 1)) {
    // A drive path, "c:\x" or "c:x": no drive exists here, so it is taken
    // from the root of its drive.
    root = text.substr(0, 2) + kDelimiter;
    rest = text.substr(2);
  } else if (text.size() >= 2 && text[0] == kDelimiter && text[1] == kDelimiter) {
    // A share path: "\\server\share" is its root.
    const size_t server_end = text.find(kDelimiter, 2);
    if (server_end == Text::npos) return text;
    const size_t share_end = text.find(kDelimiter, server_end + 1);
    if (share_end == Text::npos) return text;
    root = text.substr(0, share_end + 1);
    rest = text.substr(share_end + 1);
  } else if (text[0] == kDelimiter) {
    root = Text(1, kDelimiter);
    rest = text.substr(1);
  } else {
    const Text current = CurrentFolder();
    if (current.empty()) {
      rest = text;  // no current folder to stand on: resolve as typed
    } else {
      root = Text(1, kDelimiter);
      rest = current.substr(1) + kDelimiter + text;
    }
  }

  std::vector<Text> names;
  ResolveNames(rest, names);
  Text full = root;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) full += kDelimiter;
    full += names[i];
  }
  if (!names.empty() && text.back() == kDelimiter) full += kDelimiter;
  return full;
}

uint32_t ReadAttributes(TextView path, uint32_t* error) {
  struct stat info {};
  const bool found = stat(ToSystemPath(path).c_str(), &info) == 0;
  const int error_number = errno;
  if (!found) {
    if (error != nullptr) *error = MapErrno(error_number);
    return kInvalidAttributes;
  }
  if (error != nullptr) *error = kErrSuccess;
  return AttributesOf(info, LastComponent(path));
}

bool WriteAttributes(TextView path, uint32_t attributes) {
  if (attributes == kInvalidAttributes) return false;
  const std::string system_path = ToSystemPath(path);
  struct stat info {};
  if (stat(system_path.c_str(), &info) != 0) return false;
  const mode_t current = info.st_mode & 07777;
  mode_t wanted = static_cast<mode_t>(attributes >> 16) & 07777;
  if ((attributes >> 16) == 0) {
    // No permission bits carried: "normal" (0) makes the entry writable for
    // its owner, the read-only flag takes the owner's write bit away.
    const bool read_only = attributes != 0 && (attributes & kAttrReadOnly) != 0;
    wanted = read_only ? (current & ~static_cast<mode_t>(S_IWUSR)) : (current | S_IWUSR);
  }
  // A folder's read-only flag does not stop files being made in it on
  // Windows; here the owner keeps full access to a folder, so a copied
  // folder with a write-protected source can still receive its files.
  if (S_ISDIR(info.st_mode)) wanted |= S_IRWXU;
  if (wanted == current) return true;
  return chmod(system_path.c_str(), wanted) == 0;
}

bool CanOpenForReading(TextView path) {
  const int fd = open(ToSystemPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

uint32_t MakeFolder(TextView path) {
  if (mkdir(ToSystemPath(path).c_str(), 0777) == 0) return kErrSuccess;
  // A missing level above the new folder is a missing path, as on Windows.
  return errno == ENOENT ? kErrPathNotFound : MapErrno(errno);
}

bool FileExists(TextView path) {
  struct stat info {};
  return stat(ToSystemPath(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool GetFileIdentity(TextView path, FileIdentity& identity) {
  struct stat info {};
  if (stat(ToSystemPath(path).c_str(), &info) != 0) return false;
  identity.volume = static_cast<uint64_t>(info.st_dev);
  identity.index = static_cast<uint64_t>(info.st_ino);
  return true;
}

// ---------------------------------------------------------------------------
// File search

struct FileSearch::Impl {
  DIR* folder = nullptr;
  NameMask mask;
  uint32_t filter = 0;

  Impl(DIR* opened, TextView name_mask, uint32_t attribute_filter)
      : folder(opened), mask(name_mask), filter(attribute_filter) {}
  ~Impl() {
    if (folder != nullptr) closedir(folder);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The attributes of one entry, following links. A dangling link is
  // delivered as a file with its own data, so its copy fails later; when
  // even that cannot be read, the entry's type from the folder decides.
  uint32_t EntryAttributes(const dirent& entry, TextView name) const {
    // A plain file or folder is told by the folder entry itself, without a
    // system call: the search needs only its kind and the hidden flag.
    if (entry.d_type == DT_REG || entry.d_type == DT_DIR) {
      uint32_t attributes = entry.d_type == DT_DIR ? kAttrDirectory : kAttrArchive;
      if (!name.empty() && name.front() == u'.' && !IsDotEntry(name)) attributes |= kAttrHidden;
      return attributes;
    }
    struct stat info {};
    const int fd = dirfd(folder);
    if (fstatat(fd, entry.d_name, &info, 0) == 0) return AttributesOf(info, name);
    if (fstatat(fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      return AttributesOf(info, name) & ~kAttrDirectory;
    }
    uint32_t attributes = entry.d_type == DT_DIR ? kAttrDirectory : kAttrArchive;
    if (!name.empty() && name.front() == u'.' && !IsDotEntry(name)) attributes |= kAttrHidden;
    return attributes;
  }

  bool Next(SearchEntry& result) {
    constexpr uint32_t kFiltered = kAttrHidden | kAttrSystem | kAttrDirectory;
    while (dirent* entry = readdir(folder)) {
      Text name = FromSystemName(entry->d_name);
      if (!mask.Matches(name)) continue;
      const uint32_t attributes = EntryAttributes(*entry, name);
      if ((attributes & kFiltered & ~filter) != 0) continue;
      result.name = std::move(name);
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
    const size_t delimiter = pattern.rfind(kDelimiter);
    const TextView folder_part = delimiter == TextView::npos ? TextView() : pattern.substr(0, delimiter + 1);
    const TextView mask = delimiter == TextView::npos ? pattern : pattern.substr(delimiter + 1);
    const std::string folder = folder_part.empty() ? std::string(".") : ToSystemPath(folder_part);
    DIR* opened = opendir(folder.c_str());
    if (opened == nullptr) return false;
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

// ---------------------------------------------------------------------------
// File streams

struct FileStream::Impl {
  int fd = -1;
  // What the open learned of the file: its size, and that the position is
  // still at the start. Spares the system calls that would ask again.
  int64_t size_at_open = -1;
  bool at_start = false;
};

FileStream::FileStream() : impl_(std::make_unique<Impl>()) {}

FileStream::~FileStream() {
  if (impl_->fd >= 0) close(impl_->fd);
}

uint32_t FileStream::OpenRead(TextView path) {
  Close();
  // Non-blocking, so that a FIFO without a writer or a device does not hold
  // the program up before it is refused.
  const int fd = open(ToSystemPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return MapErrno(errno);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error_number = errno;
    close(fd);
    return MapErrno(error_number);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return kErrAccessDenied;
  }
  // O_NONBLOCK has no effect on a regular file, so it may stay set.
  impl_->fd = fd;
  impl_->size_at_open = static_cast<int64_t>(info.st_size);
  impl_->at_start = true;
  return kErrSuccess;
}

uint32_t FileStream::CreateNew(TextView path) {
  Close();
  // Owner-only until the source's mode is carried over: a copy whose mode
  // cannot be carried is never more open than that.
  const int fd = open(ToSystemPath(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? kErrFileExists : MapErrno(errno);
  impl_->fd = fd;
  impl_->at_start = true;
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
  const char* bytes = static_cast<const char*>(buffer);
  while (done < size) {
    const ssize_t count = write(impl_->fd, bytes + done, size - done);
    impl_->at_start = false;
    if (count < 0) {
      if (errno == EINTR) continue;
      return MapErrno(errno);
    }
    if (count == 0) return kErrDiskFull;  // nothing taken: no room left
    done += static_cast<size_t>(count);
  }
  return kErrSuccess;
}

uint32_t FileStream::CopyFrom(FileStream& source, int64_t size, int64_t& done) {
  done = 0;
  if (impl_->fd < 0 || source.impl_->fd < 0) return kErrInvalidHandle;
  // Large steps, well below the limits of the system call.
  constexpr int64_t kStep = int64_t{1} << 30;
  while (done < size) {
    const int64_t step = size - done < kStep ? size - done : kStep;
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

uint32_t FileStream::Close() {
  if (impl_->fd < 0) return kErrSuccess;
  const int fd = impl_->fd;
  impl_->fd = -1;
  impl_->size_at_open = -1;
  impl_->at_start = false;
  return close(fd) == 0 ? kErrSuccess : MapErrno(errno);
}

bool FileStream::IsOpen() const { return impl_->fd >= 0; }

// ---------------------------------------------------------------------------
// Whole files

uint32_t CreateTempFile(TextView folder, FileStream& stream, Text& temp_path) {
  // One random seed per process; the counter makes each name new, and
  // O_EXCL settles any clash with a name that exists.
  static const uint64_t seed = [] {
    uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
      value = static_cast<uint64_t>(time(nullptr)) * 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(getpid()) << 32;
    }
    return value;
  }();
  static uint64_t counter = 0;
  Text prefix(folder);
  if (!prefix.empty() && prefix.back() != kDelimiter) prefix += kDelimiter;
  constexpr int kAttempts = 100;
  uint32_t result = kErrFileExists;
  for (int attempt = 0; attempt < kAttempts && result == kErrFileExists; ++attempt) {
    // A step through the names that mixes the counter's bits.
    const uint64_t random = (seed + ++counter * 0x9E3779B97F4A7C15ULL) * 0xBF58476D1CE4E5B9ULL;
    std::string name = ".quenda-";
    for (int shift = 44; shift >= 0; shift -= 4) name += "0123456789abcdef"[(random >> shift) & 0xF];
    name += ".tmp";
    temp_path = prefix + AsciiText(name);
    result = stream.CreateNew(temp_path);
  }
  if (result != kErrSuccess) temp_path.clear();
  return result;
}

uint32_t ReplaceWith(TextView source, TextView target) {
  return rename(ToSystemPath(source).c_str(), ToSystemPath(target).c_str()) == 0 ? kErrSuccess
                                                                                : MapErrno(errno);
}

uint32_t RemoveFile(TextView path) {
  return unlink(ToSystemPath(path).c_str()) == 0 ? kErrSuccess : MapErrno(errno);
}

// ---------------------------------------------------------------------------
// Times and drive size

bool ReadLastWriteTime(TextView path, CalendarTime& local) {
  struct stat info {};
  if (stat(ToSystemPath(path).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  const time_t shifted = info.st_mtim.tv_sec + CurrentUtcOffset();
  struct tm fields {};
  if (gmtime_r(&shifted, &fields) == nullptr) return false;
  local.year = fields.tm_year + 1900;
  local.month = fields.tm_mon + 1;
  local.day = fields.tm_mday;
  local.hour = fields.tm_hour;
  local.minute = fields.tm_min;
  local.second = fields.tm_sec;
  local.millisecond = static_cast<int>(info.st_mtim.tv_nsec / 1000000);
  return true;
}

bool WriteLastWriteTime(TextView path, uint16_t dos_date, uint16_t dos_time) {
  if (dos_date == 0) return false;
  const int day = dos_date & 0x1F;
  const int month = (dos_date >> 5) & 0x0F;
  const int year = 1980 + (dos_date >> 9);
  const int second = (dos_time & 0x1F) * 2;
  const int minute = (dos_time >> 5) & 0x3F;
  const int hour = dos_time >> 11;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }

  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  const time_t utc = timegm(&fields) - CurrentUtcOffset();

  const int fd = open(ToSystemPath(path).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // A folder or a write-protected file cannot be opened for writing.
  if (fd < 0) return false;
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;  // the last access stays as it is
  times[1].tv_sec = utc;
  bool done = futimens(fd, times) == 0;
  if (close(fd) != 0) done = false;
  return done;
}

int64_t DiskTotalSize(TextView root) {
  // Drive letters and shares name no drive here; the one drive is "\".
  if (IsDriveColon(root, 1) || (root.size() >= 2 && root[0] == kDelimiter && root[1] == kDelimiter)) {
    return -1;
  }
  const std::string system_root = root.empty() ? std::string("/") : ToSystemPath(root);
  struct statvfs info {};
  if (statvfs(system_root.c_str(), &info) != 0) return -1;
  const unsigned long long total =
      static_cast<unsigned long long>(info.f_blocks) * static_cast<unsigned long long>(info.f_frsize);
  return total > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(total);
}

}  // namespace quenda::platform
