#include "app/file_copy.h"

#include <algorithm>
#include <vector>

#include "platform/errors.h"
#include "platform/attributes.h"
#include "platform/file_stream.h"
#include "platform/temp_file.h"
#include "system/path_parts.h"

namespace quenda {

namespace {

// The largest piece of data moved through the program's own buffer.
constexpr int64_t kChunkSize = 61440;

class SourceFile : public FileSystem::Source {
 public:
  int64_t Size() const override { return size_; }
  platform::FileStream stream;
  int64_t size_ = 0;
};

// The temporary file and what arrived in it. The file is removed unless it
// has taken the target's place, also when the process is ended from outside.
class StagedFile : public FileSystem::Staged {
 public:
  bool TimeCarried() const override { return time_carried; }
  bool AttributesCarried() const override { return attributes_carried; }
  platform::TempFile temp;
  bool time_carried = false;
  bool attributes_carried = false;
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
    if (uint32_t error = source.Read(buffer.data(), buffer.size(), done)) return platform::OnSource(error);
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
  if (uint32_t error = source.Rewind()) return platform::OnSource(error);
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
      if (uint32_t error = source.Read(buffer.data() + got, chunk - got, done)) return platform::OnSource(error);
      if (done == 0) return platform::kErrHandleEof;  // the source has become shorter
      got += done;
    }
    if (uint32_t error = WriteChunk(target, buffer.data(), chunk)) return error;
    remaining -= static_cast<int64_t>(chunk);
  }
  control.done.store(size, std::memory_order_relaxed);
  return platform::kErrSuccess;
}

}  // namespace

std::unique_ptr<FileSystem::Source> OpenSourceFile(TextView path, uint32_t& error) {
  auto source = std::make_unique<SourceFile>();
  error = platform::OnSource(source->stream.OpenRead(path));
  if (error == 0) error = platform::OnSource(source->stream.GetSize(source->size_));
  return error == 0 ? std::move(source) : nullptr;
}

FileSystem::StageResult StageFile(FileSystem::Source& source, TextView target, CopyControl& control,
                                  std::unique_ptr<FileSystem::Staged>& staged, uint32_t& error) {
  // One open of the source gives the data, the last-write time and the
  // attributes; they all go to a new file beside the target, which takes
  // the target's place only when it is placed: a target appears complete or
  // not at all, and a failed copy leaves no partial file behind.
  platform::FileStream& source_stream = static_cast<SourceFile&>(source).stream;
  const int64_t size = source.Size();
  control.size.store(size, std::memory_order_relaxed);
  // The source's time and attributes, from the look its open took: the new
  // file is made with them, so that a target that refuses the exact mode
  // later still holds no copy that is closed to all but its owner.
  platform::FileTime last_write;
  uint32_t attributes = platform::kInvalidAttributes;
  const bool known = source_stream.ReadInfo(last_write, attributes);
  auto file = std::make_unique<StagedFile>();
  // The stream is closed before the temporary file is removed on every way
  // out (file is declared first): Windows removes no file that is open.
  platform::FileStream target_stream;
  error = file->temp.Create(FolderPart(target), target_stream, known ? attributes : 0);
  if (error != 0) return FileSystem::StageResult::kFailed;
  error = CopyData(source_stream, target_stream, size, control);
  switch (error) {
    case platform::kErrSuccess:
      break;
    case platform::kErrRequestAborted:
      return FileSystem::StageResult::kStopped;
    default:
      return FileSystem::StageResult::kFailed;
  }

  // The last-write time goes over exactly as the system keeps it, and the
  // attributes each on their own: a time the target refuses leaves the
  // attributes carried all the same. Where the system's copy has carried
  // both with the data, nothing is left to set.
  if (target_stream.CarriesSourceInfo()) {
    source_stream.Close();
    file->time_carried = file->attributes_carried = true;
  } else {
    source_stream.Close();
    file->time_carried = known && target_stream.SetLastWriteTime(last_write);
    file->attributes_carried = known && target_stream.SetAttributes(attributes);
  }
  error = target_stream.Close();
  if (error != 0) return FileSystem::StageResult::kFailed;
  staged = std::move(file);
  return FileSystem::StageResult::kStaged;
}

FileSystem::PlaceResult PlaceFile(FileSystem::Staged& staged, TextView target, bool replaces, uint32_t& error) {
  platform::TempFile& temp = static_cast<StagedFile&>(staged).temp;
  if (!replaces) {
    error = temp.KeepNew(target);
    switch (error) {
      case platform::kErrSuccess:
        return FileSystem::PlaceResult::kPlaced;
      case platform::kErrAlreadyExists:
        return FileSystem::PlaceResult::kNameTaken;
      default:
        return FileSystem::PlaceResult::kFailed;
    }
  }
  // An existing read-only, hidden or system target refuses to be replaced
  // where the system protects it: it is made normal and replaced like any
  // other. Only then, so that nothing is changed before the data are safe,
  // and so that a target that is a link keeps what it leads to untouched.
  // When even then it refuses, the target gets its attributes back.
  error = temp.KeepReplacing(target);
  if (error == 0) return FileSystem::PlaceResult::kPlaced;
  const uint32_t old_attributes = platform::ReadAttributes(target);
  if (old_attributes == platform::kInvalidAttributes || !platform::WriteAttributes(target, 0)) {
    return FileSystem::PlaceResult::kFailed;
  }
  if (temp.KeepReplacing(target) == 0) return FileSystem::PlaceResult::kPlaced;
  // The first refusal tells why.
  platform::WriteAttributes(target, old_attributes);
  return FileSystem::PlaceResult::kFailed;
}

}  // namespace quenda
