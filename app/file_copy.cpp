#include "app/file_copy.h"

#include <algorithm>
#include <vector>

#include "platform/attributes.h"
#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/temp_file.h"
#include "system/file_time.h"
#include "system/path_parts.h"

namespace quenda {

namespace {

// The largest piece of data moved through the program's own buffer.
constexpr int64_t kChunkSize = 61440;

// The large-file lane while this copy holds it; left at the latest when the
// copy ends.
class LaneHold {
 public:
  ~LaneHold() { Leave(); }
  void Held(LargeFileLane* lane) { lane_ = lane; }
  void Leave() {
    if (lane_ != nullptr) lane_->Leave();
    lane_ = nullptr;
  }

 private:
  LargeFileLane* lane_ = nullptr;
};

// Writes one chunk in full; 0 or the system error code.
uint32_t WriteChunk(platform::FileStream& target, const char* data, size_t size) {
  size_t written = 0;
  if (uint32_t error = target.Write(data, size, written)) return error;
  return written == size ? platform::kErrSuccess : platform::kErrDiskFull;
}

// Reads the source to its end through one buffer, whatever its size said.
uint32_t CopyToEnd(platform::FileStream& source, platform::FileStream& target, CopyControl& control) {
  std::vector<char> buffer(static_cast<size_t>(kChunkSize));
  for (int64_t moved = 0;;) {
    if (control.stop.load(std::memory_order_relaxed)) return platform::kErrRequestAborted;
    size_t done = 0;
    if (uint32_t error = source.Read(buffer.data(), buffer.size(), done)) return error;
    if (done == 0) return platform::kErrSuccess;
    if (uint32_t error = WriteChunk(target, buffer.data(), done)) return error;
    moved += static_cast<int64_t>(done);
    control.done.store(moved, std::memory_order_relaxed);
  }
}

// Moves the whole source into the target: inside the system where it can,
// otherwise in chunks through one buffer of at most 61,440 bytes. Every byte
// of size, the source's size taken at the start, must arrive. Between its
// steps the copy tells how far it is and stops when asked. 0 or the system
// error code.
uint32_t CopyData(platform::FileStream& source, platform::FileStream& target, int64_t size, CopyControl& control) {
  if (uint32_t error = source.Rewind()) return error;
  // Kernel files (/proc, /sys) report no size but have data: a source of
  // size 0 is read to its end.
  if (size == 0) return CopyToEnd(source, target, control);

  const platform::FileStream::Progress progress = [&control](int64_t done) {
    control.done.store(done, std::memory_order_relaxed);
    return !control.stop.load(std::memory_order_relaxed);
  };
  // Only a large file is followed within the system's copy: a small one is
  // soon done, and the system then picks its best way freely.
  int64_t copied = 0;
  const uint32_t system_error =
      target.CopyFrom(source, size, copied, size >= kProgressFileSize ? progress : platform::FileStream::Progress());
  if (system_error == 0) return copied == size ? platform::kErrSuccess : platform::kErrHandleEof;
  if (system_error != platform::kErrNotSupported || copied != 0) return system_error;

  std::vector<char> buffer(static_cast<size_t>(std::min(size, kChunkSize)));
  for (int64_t remaining = size; remaining > 0;) {
    if (!progress(size - remaining)) return platform::kErrRequestAborted;
    const size_t chunk = static_cast<size_t>(std::min(remaining, kChunkSize));
    for (size_t got = 0; got < chunk;) {
      size_t done = 0;
      if (uint32_t error = source.Read(buffer.data() + got, chunk - got, done)) return error;
      if (done == 0) return platform::kErrHandleEof;  // the source has become shorter
      got += done;
    }
    if (uint32_t error = WriteChunk(target, buffer.data(), chunk)) return error;
    remaining -= static_cast<int64_t>(chunk);
  }
  control.done.store(size, std::memory_order_relaxed);
  return platform::kErrSuccess;
}

// Puts the finished temporary file in the target's place. Where no file was
// known to stand, only a free name takes it: a file made there meanwhile is
// never replaced. An existing read-only, hidden or system target refuses to
// be replaced where the system protects it: it is made normal and replaced
// like any other. Only then, so that nothing is changed before the data are
// safe, and so that a target that is a link keeps what it leads to
// untouched. When even then it refuses, the target gets its attributes back.
uint32_t PutInPlace(platform::TempFile& temp, TextView target, bool replaces) {
  if (!replaces) return temp.KeepNew(target);
  uint32_t error = temp.KeepReplacing(target);
  if (error == 0) return error;
  const uint32_t old_attributes = platform::ReadAttributes(target);
  if (old_attributes == platform::kInvalidAttributes || !platform::WriteAttributes(target, 0)) return error;
  error = temp.KeepReplacing(target);
  if (error != 0) platform::WriteAttributes(target, old_attributes);
  return error;
}

}  // namespace

FileSystem::Kind KindAtPath(TextView path) {
  uint32_t error = 0;
  const uint32_t attributes = platform::ReadAttributes(path, &error);
  if (attributes == platform::kInvalidAttributes) {
    const bool locked = error == platform::kErrSharingViolation || error == platform::kErrLockViolation;
    return locked ? FileSystem::Kind::kFile : FileSystem::Kind::kNone;
  }
  return (attributes & platform::kAttrDirectory) != 0 ? FileSystem::Kind::kFolder : FileSystem::Kind::kFile;
}

FileOutcome CopyFileData(TextView source, TextView target, bool replaces, CopyControl& control) {
  // One open of the source gives the data, the last-write time and the
  // attributes; they all go to a new file beside the target, which takes
  // the target's place only then: a target appears complete or not at all,
  // and a failed copy leaves an existing target as it was and no partial
  // file behind.
  platform::FileStream source_stream;
  if (source_stream.OpenRead(source) != 0) return FileOutcome::kDataFailed;
  int64_t size = 0;
  if (source_stream.GetSize(size) != 0) return FileOutcome::kDataFailed;
  const bool large = size >= kLargeFileSize;
  if (large && !replaces) {
    // A large file looks at its target first, so that its data are not
    // copied in vain; then its line may begin and show its progress.
    if (KindAtPath(target) != FileSystem::Kind::kNone) return FileOutcome::kTargetExists;
    control.settled.store(true);
  }
  // A large file's data move only while no other large file's do; when
  // they do, this copy is given back before anything is made.
  control.size.store(size, std::memory_order_relaxed);
  LaneHold lane;
  if (large && control.large_file_lane != nullptr) {
    if (!control.large_file_lane->TryEnter()) return FileOutcome::kLaneTaken;
    lane.Held(control.large_file_lane);
  }
  // The temporary file is declared before the stream that writes it, so
  // that on every way out the stream is closed before the file is removed:
  // Windows removes no file that is still open.
  platform::TempFile temp;
  platform::FileStream target_stream;
  if (temp.Create(FolderPart(target), target_stream) != 0) return FileOutcome::kDataFailed;
  const uint32_t copied = CopyData(source_stream, target_stream, size, control);
  lane.Leave();
  switch (copied) {
    case platform::kErrSuccess:
      break;
    case platform::kErrRequestAborted:
      return FileOutcome::kCancelled;
    default:
      return FileOutcome::kDataFailed;
  }

  // The time always goes first, the attributes second, and only with it: a
  // time that cannot be carried (outside 1980 to 2107) leaves the copy
  // owner-only, with the data placed all the same.
  platform::CalendarTime last_write;
  uint32_t attributes = platform::kInvalidAttributes;
  const bool known = source_stream.ReadInfo(last_write, attributes);
  source_stream.Close();
  const uint32_t dos = known ? DosDateTimeOf(last_write) : 0;
  const bool carried = dos != 0 &&
                       target_stream.SetLastWriteTime(static_cast<uint16_t>(dos >> 16),
                                                      static_cast<uint16_t>(dos & 0xFFFF)) &&
                       target_stream.SetAttributes(attributes);
  if (target_stream.Close() != 0) return FileOutcome::kDataFailed;
  switch (PutInPlace(temp, target, replaces)) {
    case platform::kErrSuccess:
      break;
    case platform::kErrAlreadyExists:
      return FileOutcome::kTargetExists;
    default:
      return FileOutcome::kDataFailed;
  }
  return carried ? FileOutcome::kCopied : FileOutcome::kNotCarried;
}

}  // namespace quenda
