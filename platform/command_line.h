// What the program was started with: its command line, or its arguments
// already divided, and its program file.
#pragma once

#include <optional>
#include <vector>

#include "common/text.h"

namespace quenda::platform {

// The raw command line where the system keeps one (Windows); empty where
// the arguments come already divided (POSIX).
std::optional<Text> RawCommandLine();

// The already divided arguments after the program path, empty items left
// out; used where there is no raw command line.
std::vector<Text> ArgumentVector();

// Full path of the running program file, as the system reports it.
Text ModuleFileName();

}  // namespace quenda::platform
