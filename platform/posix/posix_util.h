// Helpers shared by the POSIX files of the platform layer: paths and names
// between the program's form and the system's bytes, the attribute word of
// an entry, the write loop, the error codes and a UTF-8 locale.
#pragma once

#include <locale.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "common/text.h"

namespace quenda::platform::posix {

// The delimiter of the program's paths.
constexpr char16_t kDelimiter = u'\\';

// Whether a path begins with "\\" (a share path, "\\server\share").
inline bool IsSharePath(TextView path) {
  return path.size() >= 2 && path[0] == kDelimiter && path[1] == kDelimiter;
}

// The last name of a path, trailing delimiters ignored; empty for a root.
inline TextView LastComponent(TextView path) {
  while (!path.empty() && path.back() == kDelimiter) path.remove_suffix(1);
  const size_t delimiter = path.rfind(kDelimiter);
  return delimiter == TextView::npos ? path : path.substr(delimiter + 1);
}

// A program path ("\" delimiters) as the bytes the system call takes: "\"
// becomes "/", escaped bytes go back to their raw byte (an escaped "\" stays
// a name character).
std::string ToSystemPath(TextView path);
// The same into bytes, whose room is used again: for the paths of every
// file, into a buffer the caller keeps.
void ToSystemPath(TextView path, std::string& bytes);

// A path the system reports, in the program's form: "/" becomes "\", raw
// "\" bytes and undecodable bytes become escapes.
Text FromSystemPath(std::string_view path);

// A name read from a folder (no delimiter inside), in the program's form.
Text FromSystemName(std::string_view name);
// The same into name, which keeps its room for the next.
void FromSystemName(std::string_view system_name, Text& name);

// The attribute flags that the kind of an entry and its name stand for: the
// folder flag or the archive flag of a file, and the hidden flag for a name
// that starts with "." ("." and ".." excepted).
uint32_t KindAttributes(bool is_folder, TextView name);

// The full attribute word of an entry: the flags of its kind and name, the
// read-only flag when the owner has no write bit, and the mode with its type
// bits in the high half (as zip archives keep it, so that it is never 0 for
// a real entry, not even for mode 0000).
uint32_t AttributesOf(const struct stat& info, TextView name);

// The mode an entry of the given mode gets from an attribute word: the
// permission bits of its high half, or, without them, "normal" (0) adds the
// owner's write bit and the read-only flag takes it away. A folder keeps
// full access for its owner, so that it can still receive its files.
mode_t ModeForAttributes(mode_t current, uint32_t attributes);

// Writes all bytes to a file descriptor, again after an interruption; 0 or
// the Windows error code (a disk full when the system takes nothing). The
// count written goes to *done when given, also after a failure.
uint32_t WriteAll(int fd, const char* data, size_t size, size_t* done = nullptr);

// Whether this process can give a file made without a name (O_TMPFILE) its
// name (FileStream::Name).
bool UnnamedFilesCanBeNamed();

// The Windows error code of the same meaning as an errno value.
uint32_t MapErrno(int error_number);

// A UTF-8 locale (LC_CTYPE only), for what must know every character
// whatever the process locale is; null when the system has none.
locale_t Utf8Locale();

// Fills the regional name tables from the user's locale (at start-up).
void FillRegionalNames();

// Keeps the arguments after the program path for ArgumentVector (at
// start-up).
void KeepArguments(int argc, char** argv);

}  // namespace quenda::platform::posix
