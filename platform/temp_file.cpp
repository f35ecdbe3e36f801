// The temporary file beside a copy's target, the same on every platform: a
// new name from the name generator, registered for the cleanup before the
// file is created, and created only if nothing of that name exists yet.
#include "platform/temp_file.h"

#include "common/temp_name.h"
#include "platform/errors.h"
#include "platform/file_placement.h"
#include "platform/paths.h"
#include "platform/temp_file_registry.h"

namespace quenda::platform {

TempFile::TempFile() = default;

TempFile::~TempFile() {
  Discard();
  KeptAhead();
}

uint32_t TempFile::Create(TextView folder, FileStream& stream, uint32_t attributes) {
  return CreateEntry(
      folder, [&stream, attributes](TextView path) { return stream.CreateNew(path, attributes); }, &stream);
}

uint32_t TempFile::CreateUnnamed(TextView folder, FileStream& stream, uint32_t attributes) {
  Discard();
  const uint32_t error = stream.CreateUnnamed(folder, attributes);
  attempted_.clear();
  if (error != kErrSuccess) return error;
  unnamed_ = &stream;
  folder_ = Text(folder);
  return kErrSuccess;
}

uint32_t TempFile::GiveName() {
  FileStream* const stream = unnamed_;
  Text folder = std::move(folder_);
  unnamed_ = nullptr;
  const uint32_t error = CreateEntry(folder, [stream](TextView path) { return stream->Name(path); }, stream);
  if (error != kErrSuccess) {
    unnamed_ = stream;
    folder_ = std::move(folder);
  }
  return error;
}

uint32_t TempFile::CreateEntry(TextView folder, const std::function<uint32_t(TextView path)>& make,
                               const FileStream* locked_by) {
  Discard();
  // The name goes right after a folder part that ends with "\" or a drive
  // ("c:"); any other folder gets its "\" first.
  Text prefix(folder);
  if (!prefix.empty() && prefix.back() != u'\\' && !IsDriveColon(prefix, prefix.size() - 1)) prefix += u'\\';
  int slot = -1;
  if (const uint32_t error = ClaimTempSlot(slot)) return error;
  constexpr int kAttempts = 100;
  uint32_t result = kErrFileExists;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Text path = prefix + NextTempFileName();
    SetTempSlotPath(slot, path);
    // Marked before anything stands there: another run's cleanup leaves the
    // entry alone from its first moment, before it holds a lock of its own
    // (a link, a pipe or a device never does).
    mark_.Set(path);
    if (!BeginTempCreation(slot)) {
      mark_.Clear();
      result = kErrRequestAborted;
      break;
    }
    result = make(path);
    EndTempCreation(slot, result == kErrSuccess);
    attempted_.clear();
    if (result != kErrSuccess) mark_.Clear();
    if (result == kErrSuccess) {
      path_ = std::move(path);
      slot_ = slot;
      if (locked_by != nullptr) {
        lock_.HoldOpen(path_, locked_by->NativeHandle());
      } else {
        lock_.Hold(path_);
      }
      return result;
    }
    // Only a name that exists already (another process's) is worth a new try.
    if (result != kErrFileExists && result != kErrAlreadyExists) {
      attempted_ = std::move(path);
      break;
    }
  }
  ReleaseTempSlot(slot);
  return result;
}

namespace {

// Opens path in stream as one of the registry's files, which the cleanup
// removes when the process is ended from outside.
template <typename Open>
uint32_t OpenRegistered(TextView path, int& slot_out, Open open) {
  int slot = -1;
  if (const uint32_t error = ClaimTempSlot(slot)) return error;
  SetTempSlotPath(slot, path);
  if (!BeginTempCreation(slot)) {
    ReleaseTempSlot(slot);
    return kErrRequestAborted;
  }
  const uint32_t result = open();
  EndTempCreation(slot, result == kErrSuccess);
  if (result != kErrSuccess) {
    ReleaseTempSlot(slot);
    return result;
  }
  slot_out = slot;
  return kErrSuccess;
}

}  // namespace

uint32_t TempFile::CreateAt(TextView path, FileStream& stream, uint32_t attributes) {
  Discard();
  mark_.Set(path);
  uint32_t error =
      OpenRegistered(path, slot_, [&] { return stream.CreateNew(path, KeptCopyAttributes(attributes)); });
  if (error == kErrSuccess) {
    error = ClaimNewKeptCopy(stream);
    if (error != kErrSuccess) {
      // Another run has taken it up already: it is that run's now.
      stream.Close();
      ReleaseTempSlot(slot_);
      slot_ = -1;
      error = kErrFileExists;
    }
  }
  return Opened(path, stream, error);
}

uint32_t TempFile::Opened(TextView path, FileStream& stream, uint32_t error) {
  if (error != kErrSuccess) {
    mark_.Clear();
    return error;
  }
  path_ = Text(path);
  lock_.HoldOpen(path_, stream.NativeHandle());
  return kErrSuccess;
}

uint32_t TempFile::TakeUp(TextView path, FileStream& stream) {
  Discard();
  // Another run copies into it right now, or is making it.
  if (TempNameMarked(path)) return kErrSharingViolation;
  mark_.Set(path);
  return Opened(path, stream, OpenRegistered(path, slot_, [&] { return OpenKeptCopy(path, stream); }));
}

Text TempFile::Release() {
  Text path = path_;
  Forget();
  return path;
}

const Text& TempFile::Path() const { return path_; }

uint32_t TempFile::KeepNew(TextView target) {
  if (unnamed_ != nullptr) {
    const uint32_t error = unnamed_->Name(target);
    if (error == kErrSuccess) Forget();
    return error;
  }
  if (path_.empty()) return kErrFileNotFound;
  lock_.BeforeMove();
  const uint32_t error = PlaceNew(path_, target);
  if (error == kErrSuccess) Forget();
  return error;
}

uint32_t TempFile::KeepNewAhead(TextView target) {
  int slot = -1;
  if (const uint32_t error = ClaimTempSlot(slot)) return error;
  SetTempSlotPath(slot, target);
  if (!BeginTempCreation(slot)) {
    ReleaseTempSlot(slot);
    return kErrRequestAborted;
  }
  const uint32_t error = KeepNew(target);
  EndTempCreation(slot, error == kErrSuccess);
  if (error != kErrSuccess) {
    ReleaseTempSlot(slot);
    return error;
  }
  ahead_slot_ = slot;
  return kErrSuccess;
}

void TempFile::KeptAhead() {
  if (ahead_slot_ >= 0) ReleaseTempSlot(ahead_slot_);
  ahead_slot_ = -1;
}

uint32_t TempFile::KeepReplacing(TextView target) {
  // A name cannot be given in place of another: the file takes a temporary
  // name first, and replaces the target by it.
  if (unnamed_ != nullptr) {
    if (const uint32_t error = GiveName()) return error;
  }
  if (path_.empty()) return kErrFileNotFound;
  lock_.BeforeMove();
  const uint32_t error = ReplaceWith(path_, target);
  if (error == kErrSuccess) Forget();
  return error;
}

void TempFile::Discard() {
  if (path_.empty()) {
    Forget();
    return;
  }
  RemoveFile(path_);
  Forget();
}

void TempFile::Forget() {
  unnamed_ = nullptr;
  folder_.clear();
  lock_.Release();
  mark_.Clear();
  path_.clear();
  if (slot_ >= 0) ReleaseTempSlot(slot_);
  slot_ = -1;
}

}  // namespace quenda::platform
