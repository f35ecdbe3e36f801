// The command line and the program file on Windows: the program divides
// the command line itself.
#include "platform/command_line.h"

#include <string>

#include "platform/win32/win32_util.h"

namespace quenda::platform {

std::optional<Text> RawCommandLine() {
  const wchar_t* line = GetCommandLineW();
  return win32::FromWide(line != nullptr ? line : L"");
}

std::vector<Text> ArgumentVector() { return {}; }

Text ModuleFileName() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return Text();
    // A full buffer means the name was cut; try again with a larger one.
    if (length < buffer.size()) {
      buffer.resize(length);
      return win32::FromWide(buffer);
    }
    if (buffer.size() >= 32768) return win32::FromWide(buffer);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace quenda::platform
