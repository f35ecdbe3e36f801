// The process error mode: whether the system asks the user about a drive
// without medium.
#pragma once

#include <cstdint>

namespace quenda::platform {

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

}  // namespace quenda::platform
