// The file of a run's log: written at its end only, line by line as the run
// goes, and made durable when the run is over; and the local time its head
// and foot name.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/text.h"

namespace quenda::platform {

class LogFile {
 public:
  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens the file at path for writing, made where it is missing; with
  // keep, what it holds stays and the writes go after it, otherwise it is
  // emptied. Others may read it meanwhile. 0 or the system error code.
  uint32_t Open(TextView path, bool keep);
  // Whether the file held nothing when it was opened.
  bool WasEmpty() const { return was_empty_; }
  // Writes all bytes at the file's end; 0 or the system error code.
  uint32_t Write(std::string_view bytes);
  // Makes what was written durable (on the disk, not only in the cache).
  uint32_t Sync();
  void Close();

 private:
  std::intptr_t handle_ = -1;
  bool was_empty_ = true;
};

// The local date and time now, as "2027-01-03 06:22:27".
Text LocalTimeText();

}  // namespace quenda::platform
