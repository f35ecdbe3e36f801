// Helpers shared by the POSIX files of the platform layer.
#pragma once

#include <cstdint>
#include <string>

#include "common/text.h"

namespace quenda::platform::posix {

// A program path ("\" delimiters) as the bytes the system call takes: "\"
// becomes "/", escaped bytes go back to their raw byte (an escaped "\" stays
// a name character).
std::string ToSystemPath(TextView path);

// A path the system reports, in the program's form: "/" becomes "\", raw
// "\" bytes and undecodable bytes become escapes.
Text FromSystemPath(std::string_view path);

// A name read from a folder (no delimiter inside), in the program's form.
Text FromSystemName(std::string_view name);

// Writes all bytes to a file descriptor, again after an interruption;
// 0 or the Windows error code.
uint32_t WriteAll(int fd, const char* data, size_t size);

// The Windows error code of the same meaning as an errno value.
uint32_t MapErrno(int error_number);

}  // namespace quenda::platform::posix
