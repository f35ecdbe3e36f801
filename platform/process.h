// Process services: start-up of the layer, command line, program file name,
// error mode, and the last report on standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "common/text.h"

namespace quenda::platform {

// Starts the platform's own services: locale, regional name tables,
// signal handling. Runs first, before every other module.
void StartPlatform(int argc, char** argv);

// The raw command line where the system keeps one (Windows); empty where
// the arguments come already divided (POSIX).
std::optional<Text> RawCommandLine();

// The already divided arguments after the program path, empty items left
// out; used where there is no raw command line.
std::vector<Text> ArgumentVector();

// Full path of the running program file, as the system reports it.
Text ModuleFileName();

// Sets the process error mode and answers the previous one.
constexpr uint32_t kSemFailCriticalErrors = 1;
uint32_t SwapErrorMode(uint32_t mode);

// Sets the process error mode for its lifetime and puts the previous one
// back at its end, also when an exception passes through.
class ScopedErrorMode {
 public:
  explicit ScopedErrorMode(uint32_t mode) : previous_(SwapErrorMode(mode)) {}
  ~ScopedErrorMode() { SwapErrorMode(previous_); }
  ScopedErrorMode(const ScopedErrorMode&) = delete;
  ScopedErrorMode& operator=(const ScopedErrorMode&) = delete;

 private:
  uint32_t previous_;
};

// Writes a line to standard error, for what cannot go to standard output.
void WriteStandardError(TextView line);

// Starts a thread that takes none of the signals meant for the process
// (Ctrl+C, termination, the terminal's stop and resize): the main thread
// handles those at once, whatever the other threads are waiting for.
std::thread StartWorkerThread(std::function<void()> body);

}  // namespace quenda::platform
