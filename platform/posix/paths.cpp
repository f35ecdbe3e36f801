// Paths and entries on POSIX systems: full paths, drive parts, path
// equality, attributes, folders, existence, identity, drive size and device
// names. Paths arrive with "\" delimiters and are turned into "/" at each
// system call.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/posix_util.h"

namespace quenda::platform {

namespace {

using posix::AttributesOf;
using posix::FromSystemPath;
using posix::kDelimiter;
using posix::MapErrno;
using posix::ToSystemPath;

// The last name of a path, trailing delimiters ignored; empty for a root.
TextView LastComponent(TextView path) {
  while (!path.empty() && path.back() == kDelimiter) path.remove_suffix(1);
  const size_t delimiter = path.rfind(kDelimiter);
  return delimiter == TextView::npos ? path : path.substr(delimiter + 1);
}

bool IsSharePath(TextView path) { return path.size() >= 2 && path[0] == kDelimiter && path[1] == kDelimiter; }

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
  } else if (IsSharePath(text)) {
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
  const mode_t wanted = posix::ModeForAttributes(info.st_mode, attributes);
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

int64_t DiskTotalSize(TextView root) {
  // Drive letters and shares name no drive here; the one drive is "\".
  if (IsDriveColon(root, 1) || IsSharePath(root)) return -1;
  const std::string system_root = root.empty() ? std::string("/") : ToSystemPath(root);
  struct statvfs info {};
  if (statvfs(system_root.c_str(), &info) != 0) return -1;
  const unsigned long long total =
      static_cast<unsigned long long>(info.f_blocks) * static_cast<unsigned long long>(info.f_frsize);
  return total > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(total);
}

// Every name is an ordinary file name on POSIX.
bool IsDeviceName(TextView) { return false; }

}  // namespace quenda::platform
