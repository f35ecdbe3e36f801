// The arguments and the program file on POSIX systems: the arguments come
// divided by the shell.
#include "platform/command_line.h"

#include <unistd.h>

#include <string>

#include "platform/posix/posix_util.h"

namespace quenda::platform {

namespace {

std::vector<Text> g_arguments;

}  // namespace

void posix::KeepArguments(int argc, char** argv) {
  g_arguments.clear();
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] == '\0') continue;
    g_arguments.push_back(Utf8ToText(argv[i]));
  }
}

std::optional<Text> RawCommandLine() { return std::nullopt; }

std::vector<Text> ArgumentVector() { return g_arguments; }

Text ModuleFileName() {
  std::string buffer(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return u"quenda";
  buffer.resize(static_cast<size_t>(n));
  return posix::FromSystemPath(buffer);
}

}  // namespace quenda::platform
