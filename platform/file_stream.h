// File streams: a file opened for reading or created new, its data read,
// written or copied inside the system, its time and attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/text.h"
#include "platform/calendar_time.h"

namespace quenda::platform {

// A file stream. Its operations answer 0 or the system error code, unless
// their comment says otherwise.
class FileStream {
 public:
  FileStream();
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Opens an existing regular file for reading; others may read it, not
  // write it (where the system has sharing modes). Anything that is not a
  // regular file (FIFO, device, socket) is refused without blocking.
  uint32_t OpenRead(TextView path);

  // Creates a new file that must not exist yet, for reading and writing,
  // with no sharing (others may only remove it) and, where the system keeps
  // modes, for its owner alone.
  uint32_t CreateNew(TextView path);

  // Size in bytes of the open file.
  uint32_t GetSize(int64_t& size);

  // Sets the position to the beginning.
  uint32_t Rewind();

  // Reads up to size bytes; done is the count, 0 at the end of the file.
  uint32_t Read(void* buffer, size_t size, size_t& done);

  // Writes size bytes; done is the count written.
  uint32_t Write(const void* buffer, size_t size, size_t& done);

  // Told the count copied so far, between the steps of a copy; answers
  // false to stop it.
  using Progress = std::function<bool(int64_t done)>;

  // Copies up to size bytes from the source's position to this stream's
  // position inside the system, without passing them through the program,
  // in steps with progress between them. done is the count copied;
  // kErrNotSupported when the system refuses the pair (nothing has moved),
  // so the caller copies through its own buffer instead; kErrRequestAborted
  // when progress stopped it.
  uint32_t CopyFrom(FileStream& source, int64_t size, int64_t& done, const Progress& progress);

  // The last-write time (local) and the attribute word of the open file,
  // from the open handle itself: no second look-up by path. false when the
  // system cannot tell them.
  bool ReadInfo(CalendarTime& last_write, uint32_t& attributes);

  // Sets the last-write time alone, from a DOS date and time in local time;
  // false on any failure, the date 0 included.
  bool SetLastWriteTime(uint16_t dos_date, uint16_t dos_time);

  // Sets the attribute word, as WriteAttributes does for a path; false on
  // failure.
  bool SetAttributes(uint32_t attributes);

  // Closes the stream; answers the error of the close (a late write error).
  uint32_t Close();

  bool IsOpen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenda::platform
