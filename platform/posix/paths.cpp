// Path texts on POSIX systems: full paths, drive parts, path equality and
// device names. Paths arrive with "\" delimiters and are turned into "/" at
// each system call.
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/posix/file_system_types.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"

namespace quenda::platform {

namespace {

using posix::FromSystemPath;
using posix::kDelimiter;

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
  } else if (posix::IsSharePath(text)) {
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

// Every name is an ordinary file name on POSIX.
bool IsDeviceName(TextView) { return false; }

bool PathsHaveDrives() { return false; }

char16_t CharacterNotHeld(TextView folder, TextView name) {
  for (const char16_t c : name) {
    if (c == 0 || c == u'/') return c;
  }
  // FAT, exFAT and the Windows shares refuse in names what Windows refuses.
  // The folder as the run reached it, through its held handle.
  struct statfs about{};
  if (posix::AtHeldFolder(posix::ToSystemPath(folder), [&about](const char* self) { return statfs(self, &about); }) != 0 ||
      !posix::IsFatOrShare(static_cast<unsigned long>(about.f_type))) {
    return 0;
  }
  for (const char16_t c : name) {
    if (c < 32 || TextView(u"<>:\"\\|?*").find(c) != TextView::npos) return c;
  }
  return 0;
}

size_t NameLength(TextView name) { return TextToUtf8(name).size(); }

}  // namespace quenda::platform
