// File streams on Windows.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/attributes.h"
#include "platform/copy_engine_rule.h"
#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/sparse_copy.h"
#include "platform/win32/held_folders.h"
#include "platform/win32/temp_locks.h"
#include "platform/win32/win32_util.h"

#include <winioctl.h>

namespace quenda::platform {

using win32::LastErrorOr;
using win32::SystemPath;

struct FileStream::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // The system's form of the path the stream was opened with, for the
  // system's copy engine, which works by name; and the path as given.
  std::wstring path;
  Text given_path;
  // Whether the system's copy engine has given the file the source's
  // last-write time and attributes along with the data.
  bool carries_source_info = false;
  // Whether the file is open for reading, as a source: nobody may write it
  // then, so its time and attributes, once asked, hold until it is closed.
  bool reading = false;
  FILE_BASIC_INFO basic_info{};
  bool basic_info_known = false;

  // The file's time and attributes; a source's asked only once.
  bool BasicInfo(FILE_BASIC_INFO& info) {
    if (!basic_info_known) {
      // The basic information alone: GetFileInformationByHandle would also
      // ask the volume for its serial number, a round trip to the mount
      // manager under Wine, for every file.
      if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic_info, sizeof basic_info)) return false;
      basic_info_known = reading;
    }
    info = basic_info;
    return true;
  }

  // After the engine's copy: whether the file has the source's last-write
  // time and attributes. Windows' engine gives both; Wine's gives the time
  // alone to a file that exists already, so attributes it left out are
  // given by name, without an open.
  // The attributes go through copy_handle, a handle of the copy with
  // FILE_WRITE_ATTRIBUTES access.
  bool TakeSourceInfo(FileStream& source, const WIN32_FILE_ATTRIBUTE_DATA& copy, HANDLE copy_handle);

  // Takes a handle from CreateFileW; anything but a disk file (a device such
  // as NUL or CON, a pipe) is closed again and refused.
  uint32_t Adopt(HANDLE opened) {
    if (opened == INVALID_HANDLE_VALUE) return LastErrorOr(kErrGenFailure);
    if (GetFileType(opened) != FILE_TYPE_DISK) {
      CloseHandle(opened);
      return kErrBadFileType;
    }
    handle = opened;
    carries_source_info = false;
    reading = false;
    basic_info_known = false;
    return kErrSuccess;
  }
};

namespace {

// The flags of an attribute word that a file can be given; none stands for
// "normal".
DWORD SettableAttributes(uint32_t attributes) {
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD settable = attributes & kSettable;
  return settable != 0 ? settable : FILE_ATTRIBUTE_NORMAL;
}

int64_t TicksOf(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

FileStream::FileStream() : impl_(std::make_unique<Impl>()) {}

FileStream::~FileStream() { Close(); }

bool FileStream::IsOpen() const { return impl_->handle != INVALID_HANDLE_VALUE; }

intptr_t FileStream::NativeHandle() const {
  return IsOpen() ? reinterpret_cast<intptr_t>(impl_->handle) : -1;
}

bool FileStream::ReadOwner(uint32_t&, uint32_t&) const { return false; }

bool FileStream::ReadNames(uint64_t&, uint64_t&, uint64_t&) const { return false; }

uint32_t FileStream::OpenRead(TextView path) {
  Close();
  // Others may read the file while it is copied, not write it.
  impl_->path = SystemPath(path);
  impl_->given_path = Text(path);
  HANDLE opened = INVALID_HANDLE_VALUE;
  uint32_t error = win32::OpenExisting(path, GENERIC_READ, FILE_SHARE_READ,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, opened);
  if (error == kErrSuccess) error = impl_->Adopt(opened);
  impl_->reading = error == kErrSuccess;
  return error;
}

uint32_t FileStream::CreateNew(TextView path, uint32_t /*attributes*/) {
  Close();
  // Delete access is shared, so that the console's control handler can
  // remove the file while it is still being written.
  impl_->path = SystemPath(path);
  impl_->given_path = Text(path);
  HANDLE made = INVALID_HANDLE_VALUE;
  const uint32_t error = win32::CreateBelow(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, 0, made);
  return error == kErrSuccess ? impl_->Adopt(made) : error;
}

// Windows makes no file without a name: every copy is made under its
// temporary name.
uint32_t FileStream::CreateUnnamed(TextView /*folder*/, uint32_t /*attributes*/) { return kErrNotSupported; }

uint32_t FileStream::Name(TextView /*path*/) { return kErrNotSupported; }

uint32_t FileStream::OpenWrite(TextView path) {
  Close();
  impl_->path = SystemPath(path);
  impl_->given_path = Text(path);
  HANDLE opened = INVALID_HANDLE_VALUE;
  const uint32_t error =
      win32::OpenExisting(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, FILE_ATTRIBUTE_NORMAL, opened);
  return error == kErrSuccess ? impl_->Adopt(opened) : error;
}

uint32_t FileStream::Seek(int64_t offset) {
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  if (!SetFilePointerEx(impl_->handle, at, nullptr, FILE_BEGIN)) return LastErrorOr(kErrInvalidHandle);
  return kErrSuccess;
}

bool FileStream::ReadInfo(FileTime& last_write, uint32_t& attributes) {
  FILE_BASIC_INFO info{};
  if (!impl_->BasicInfo(info)) return false;
  attributes = info.FileAttributes;
  last_write.ticks = info.LastWriteTime.QuadPart;
  last_write.nanoseconds = 0;
  return true;
}

bool FileStream::SetLastWriteTime(const FileTime& last_write) {
  // 0 would leave the time as it is and all ones would stop its updates:
  // neither is a time that can be given.
  if (last_write.ticks <= 0 || last_write.nanoseconds != 0) return false;
  FILETIME utc{};
  utc.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(last_write.ticks) & 0xFFFFFFFFu);
  utc.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(last_write.ticks) >> 32);
  return SetFileTime(impl_->handle, nullptr, nullptr, &utc) != FALSE;
}

bool FileStream::CarriesSourceInfo() const { return impl_->carries_source_info; }

bool FileStream::SizeMayMislead() const { return false; }

bool FileStream::Impl::TakeSourceInfo(FileStream& source, const WIN32_FILE_ATTRIBUTE_DATA& copy,
                                      HANDLE copy_handle) {
  FileTime last_write;
  uint32_t attributes = kInvalidAttributes;
  if (!source.ReadInfo(last_write, attributes) || TicksOf(copy.ftLastWriteTime) != last_write.ticks) return false;
  // The archive flag tells nothing here: the system sets it on every file
  // written (Wine reports it for every file). Nor does the hidden flag of
  // the copy: Wine shows every name that begins with "." as hidden, the
  // temporary name too, but keeps the flag only where it was given. So a
  // hidden source's copy is always given its attributes.
  constexpr DWORD kCompared = ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL |
                                                  FILE_ATTRIBUTE_HIDDEN);
  const DWORD wanted = SettableAttributes(attributes);
  const bool same = (SettableAttributes(copy.dwFileAttributes) & kCompared) == (wanted & kCompared) &&
                    (wanted & FILE_ATTRIBUTE_HIDDEN) == 0;
  FILE_BASIC_INFO info{};  // times of 0 stay as they are
  info.FileAttributes = wanted;
  carries_source_info = same || SetFileInformationByHandle(copy_handle, FileBasicInfo, &info, sizeof info) != FALSE;
  return carries_source_info;
}

// The attribute word is set whole every time: nothing to forget.
void FileStream::ModeMayHaveChanged() {}

bool FileStream::SetAttributes(uint32_t attributes) {
  if (attributes == kInvalidAttributes) return false;
  // Times of 0 stay as they are.
  FILE_BASIC_INFO info{};
  info.FileAttributes = SettableAttributes(attributes);
  if (SetFileInformationByHandle(impl_->handle, FileBasicInfo, &info, sizeof info)) return true;
  // A target that keeps fewer flags (some shares and servers) refuses the
  // others: it gets the read-only state, which every target holds, and that
  // is all it can hold. A target that refuses even that refuses this file.
  const DWORD refusal = GetLastError();
  if (refusal != ERROR_INVALID_PARAMETER && refusal != ERROR_NOT_SUPPORTED && refusal != ERROR_ACCESS_DENIED) {
    return false;
  }
  info.FileAttributes = SettableAttributes(attributes & FILE_ATTRIBUTE_READONLY);
  return SetFileInformationByHandle(impl_->handle, FileBasicInfo, &info, sizeof info) != FALSE;
}

uint32_t FileStream::GetSize(int64_t& size) {
  LARGE_INTEGER value{};
  if (!GetFileSizeEx(impl_->handle, &value)) return LastErrorOr(kErrInvalidHandle);
  size = value.QuadPart;
  return kErrSuccess;
}

uint32_t FileStream::Rewind() {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(impl_->handle, zero, nullptr, FILE_BEGIN)) return LastErrorOr(kErrInvalidHandle);
  return kErrSuccess;
}

uint32_t FileStream::Read(void* buffer, size_t size, size_t& done) {
  done = 0;
  DWORD count = 0;
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 0x40000000));
  if (!ReadFile(impl_->handle, buffer, chunk, &count, nullptr)) return LastErrorOr(kErrGenFailure);
  done = count;
  return kErrSuccess;
}

uint32_t FileStream::Write(const void* buffer, size_t size, size_t& done) {
  done = 0;
  const char* data = static_cast<const char*>(buffer);
  while (done < size) {
    DWORD count = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 0x40000000));
    if (!WriteFile(impl_->handle, data + done, chunk, &count, nullptr)) return LastErrorOr(kErrGenFailure);
    if (count == 0) return kErrDiskFull;
    done += count;
  }
  return kErrSuccess;
}

namespace {

struct EngineProgress {
  const FileStream::Progress* progress;
};

// The copy engine's report between its steps: goes on unless the program
// asks it to stop.
DWORD CALLBACK OnEngineProgress(LARGE_INTEGER /*total*/, LARGE_INTEGER transferred, LARGE_INTEGER /*stream_size*/,
                                LARGE_INTEGER /*stream_transferred*/, DWORD /*stream_number*/, DWORD /*reason*/,
                                HANDLE /*source*/, HANDLE /*destination*/, LPVOID data) {
  const EngineProgress* engine = static_cast<const EngineProgress*>(data);
  if (win32::ProcessEnding()) return PROGRESS_CANCEL;
  if (*engine->progress && !(*engine->progress)(transferred.QuadPart)) return PROGRESS_CANCEL;
  return PROGRESS_CONTINUE;
}

// The extended attributes of an open file, as the system reports them
// (FILE_EA_INFORMATION, asked with NtQueryInformationFile).
struct EaInformation {
  ULONG size;
};
struct IoStatus {
  union {
    LONG status;
    PVOID pointer;
  };
  ULONG_PTR information;
};
using QueryInformationFile = LONG(WINAPI*)(HANDLE, IoStatus*, PVOID, ULONG, int);
constexpr int kFileEaInformation = 7;

// Whether the open file has extended attributes; false where that cannot
// be told.
bool HasExtendedAttributes(HANDLE file) {
  static const QueryInformationFile query = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr ? nullptr
                            : reinterpret_cast<QueryInformationFile>(
                                  reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationFile")));
  }();
  if (query == nullptr) return false;
  IoStatus status{};
  EaInformation ea{};
  return query(file, &status, &ea, sizeof ea, kFileEaInformation) >= 0 && ea.size > 0;
}

// Whether the open file has a data stream besides its unnamed one; false
// where the volume keeps none (FAT) or cannot tell.
bool HasNamedStreams(HANDLE file) {
  alignas(FILE_STREAM_INFO) char buffer[4096];
  if (!GetFileInformationByHandleEx(file, FileStreamInfo, buffer, sizeof buffer)) {
    // More streams than fit are more than one.
    return GetLastError() == ERROR_MORE_DATA;
  }
  const auto* first = reinterpret_cast<const FILE_STREAM_INFO*>(buffer);
  return first->NextEntryOffset != 0 || (first->StreamNameLength > 0 &&
                                         std::wstring_view(first->StreamName, first->StreamNameLength / 2) != L"::$DATA");
}

// The folder part of a path, with its "\\".
TextView FolderOf(TextView path) {
  const size_t cut = path.rfind(u'\\');
  return cut == TextView::npos ? TextView() : path.substr(0, cut + 1);
}

bool EngineRefused(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED ||
         error == ERROR_INVALID_PARAMETER;
}

}  // namespace

namespace {

// Reads or writes length bytes at offset through one handle, in pieces of
// at most the buffer's size.
uint32_t CopyRangeThrough(HANDLE from, HANDLE to, int64_t offset, int64_t length, std::vector<char>& buffer) {
  while (length > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<int64_t>(length, static_cast<int64_t>(buffer.size())));
    if (!ReadFile(from, buffer.data(), want, &got, &at)) {
      return GetLastError() == ERROR_HANDLE_EOF ? kErrHandleEof : LastErrorOr(kErrGenFailure);
    }
    if (got == 0) return kErrHandleEof;  // the source has become shorter
    for (DWORD written = 0; written < got;) {
      OVERLAPPED out{};
      const uint64_t position = static_cast<uint64_t>(offset) + written;
      out.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
      out.OffsetHigh = static_cast<DWORD>(position >> 32);
      DWORD put = 0;
      if (!WriteFile(to, buffer.data() + written, got - written, &put, &out)) return LastErrorOr(kErrGenFailure);
      if (put == 0) return kErrDiskFull;
      written += put;
    }
    offset += got;
    length -= got;
  }
  return kErrSuccess;
}

}  // namespace

// A source marked sparse gets a sparse copy: the new file is marked sparse
// first, then only the source's allocated ranges are copied, each at its
// own offset, and the size is set at the end, so the copy has the same
// holes (also one at the end). The system's copy engine gives no such
// promise. A volume that refuses either control answers kErrNotSupported
// with nothing moved, and the file is copied whole.
uint32_t FileStream::CopySparse(FileStream& source, int64_t size, int64_t& done, const Progress& progress) {
  const HANDLE from = source.impl_->handle;
  const HANDLE to = impl_->handle;
  DWORD returned = 0;
  if (!DeviceIoControl(to, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr)) return kErrNotSupported;
  const FindDataRegion find = [from, size](int64_t position, DataRegion& region) -> uint32_t {
    FILE_ALLOCATED_RANGE_BUFFER asked{};
    asked.FileOffset.QuadPart = position;
    asked.Length.QuadPart = size - position;
    // The first range alone: the system answers ERROR_MORE_DATA when more
    // follow, and the next question starts where this range ends.
    FILE_ALLOCATED_RANGE_BUFFER first{};
    DWORD answered = 0;
    if (!DeviceIoControl(from, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, &first, sizeof first, &answered,
                         nullptr) &&
        GetLastError() != ERROR_MORE_DATA) {
      return position == 0 ? kErrNotSupported : LastErrorOr(kErrGenFailure);
    }
    if (answered < sizeof first) return kErrHandleEof;
    region = {first.FileOffset.QuadPart, first.FileOffset.QuadPart + first.Length.QuadPart};
    return kErrSuccess;
  };
  std::vector<char> buffer(size_t{1} << 20);
  const CopyDataRange copy = [from, to, &buffer](int64_t offset, int64_t length) {
    return CopyRangeThrough(from, to, offset, length, buffer);
  };
  if (const uint32_t error = CopyDataRegions(size, find, copy, progress)) return error;
  // A source that has become shorter meanwhile: the copy ends where it does.
  LARGE_INTEGER now{};
  const int64_t end = GetFileSizeEx(from, &now) && now.QuadPart < size ? now.QuadPart : size;
  FILE_END_OF_FILE_INFO length{};
  length.EndOfFile.QuadPart = end;
  if (!SetFileInformationByHandle(to, FileEndOfFileInfo, &length, sizeof length)) return LastErrorOr(kErrGenFailure);
  done = end;
  return kErrSuccess;
}

// The data go through the system's copy engine, which does what the volume
// offers best: a copy on the server when both files lie on one share, block
// cloning, unbuffered transfer of huge files. It writes the target by its
// name, with the source's last-write time and attributes, so this stream
// lets go of the file for the copy and, when the copy holds what was
// counted on, leaves it closed: one look at it by name, no second open.
// Only a copy to be cut back or without its time, or a refusal that hands
// the work to the caller's buffer, takes the file up again.
uint32_t FileStream::CopyFrom(FileStream& source, int64_t size, int64_t& done, const Progress& progress) {
  done = 0;
  impl_->carries_source_info = false;
  if (!IsOpen() || !source.IsOpen() || impl_->path.empty() || source.impl_->path.empty()) return kErrNotSupported;
  FILE_BASIC_INFO source_info{};
  if (size > 0 && source.impl_->BasicInfo(source_info) && (source_info.FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE)) {
    const uint32_t sparse = CopySparse(source, size, done, progress);
    if (sparse != kErrNotSupported) return sparse;
  }
  // A small file goes through the caller's buffer in a read or two: the
  // engine would open the source a second time, ask the volume about both
  // files and open the target twice more, which costs more than the copy.
  // Unless it holds what only the engine carries (copy_engine_rule.h).
  if (size < kEngineFileSize) {
    SourceExtras extras;
    FILE_BASIC_INFO info{};
    if (source.impl_->BasicInfo(info)) extras.attributes = info.FileAttributes;
    extras.named_streams = HasNamedStreams(source.impl_->handle);
    extras.extended_attributes = HasExtendedAttributes(source.impl_->handle);
    if (!GoesThroughEngine(size, extras)) return kErrNotSupported;
  }
  // A copy that must report its progress and be stoppable needs an engine
  // that calls back between its steps; Wine's copies the whole file first.
  if (progress && win32::RunningUnderWine()) return kErrNotSupported;
  if (!win32::BeginEngineCopy()) return kErrRequestAborted;
  // The engine goes by the paths: below the run's folders it copies only
  // where they lead to the folders held still, which stay held meanwhile.
  const win32::Reached from = win32::ReachParent(source.impl_->given_path);
  const win32::Reached to = win32::ReachParent(impl_->given_path);
  uint32_t checked = from.error != kErrSuccess ? from.error : to.error;
  if (checked == kErrSuccess && from.Below()) checked = win32::CheckFolderPath(*from.folder, FolderOf(source.impl_->given_path));
  if (checked == kErrSuccess && to.Below()) checked = win32::CheckFolderPath(*to.folder, FolderOf(impl_->given_path));
  if (checked != kErrSuccess) {
    win32::EndEngineCopy();
    return checked;
  }
  CloseHandle(impl_->handle);
  impl_->handle = INVALID_HANDLE_VALUE;
  // The lock would refuse the engine's open: the locked file goes and the
  // engine makes it anew, only where nothing stands at its name then (no
  // file that took the name meanwhile is written, nor through a link).
  bool locked = false;
  win32::UseTempLock(impl_->path, [&locked](HANDLE lock) { locked = win32::RemoveOpen(lock) == kErrSuccess; });
  if (locked) win32::SuspendTempLock(impl_->path);
  EngineProgress engine{&progress};
  BOOL cancel = FALSE;
  BOOL copied = CopyFileExW(source.impl_->path.c_str(), impl_->path.c_str(), OnEngineProgress, &engine, &cancel,
                            locked ? COPY_FILE_FAIL_IF_EXISTS : 0);
  DWORD error = copied ? ERROR_SUCCESS : GetLastError();
  if (win32::ProcessEnding()) {
    // The cleanup may have removed the file before the engine made it anew.
    DeleteFileW(impl_->path.c_str());
    copied = FALSE;
    error = ERROR_REQUEST_ABORTED;
  }
  win32::EndEngineCopy();
  if (!copied && error == ERROR_REQUEST_ABORTED) return kErrRequestAborted;
  if (!copied && !EngineRefused(error)) return error != ERROR_SUCCESS ? error : kErrGenFailure;

  // The copy held again: through this handle its time and attributes are
  // looked at and given, and it becomes the lock again.
  HANDLE looked = INVALID_HANDLE_VALUE;
  if (copied) {
    if (const uint32_t open_error = win32::OpenExisting(impl_->given_path, win32::kTempLockAccess,
                                                        win32::kTempLockSharing, FILE_FLAG_OPEN_REPARSE_POINT, looked)) {
      return open_error;
    }
  }
  const auto hold_again = [&] {
    if (looked == INVALID_HANDLE_VALUE) return;
    if (locked) {
      win32::ResumeTempLock(impl_->path, looked);
    } else {
      CloseHandle(looked);
    }
    looked = INVALID_HANDLE_VALUE;
  };
  LARGE_INTEGER length{};
  if (copied) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(looked, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(looked, FileStandardInfo, &standard, sizeof standard)) {
      const uint32_t info_error = LastErrorOr(kErrGenFailure);
      hold_again();
      return info_error;
    }
    WIN32_FILE_ATTRIBUTE_DATA copy{};
    copy.dwFileAttributes = basic.FileAttributes;
    copy.ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(basic.LastWriteTime.QuadPart) & 0xFFFFFFFFu);
    copy.ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(basic.LastWriteTime.QuadPart) >> 32);
    length = standard.EndOfFile;
    // The copy holds what the file held when the engine read it: the size
    // counted on, or less when the file has shrunk since (a short copy,
    // which the caller discards).
    done = length.QuadPart < size ? length.QuadPart : size;
    if (length.QuadPart < size || (length.QuadPart == size && impl_->TakeSourceInfo(source, copy, looked))) {
      hold_again();
      return kErrSuccess;
    }
    // A read-only copy could not be opened for writing again.
    FILE_BASIC_INFO normal{};
    normal.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(looked, FileBasicInfo, &normal, sizeof normal);
  }
  hold_again();
  HANDLE reopened = INVALID_HANDLE_VALUE;
  const uint32_t reopen_error =
      copied ? win32::OpenExisting(impl_->given_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                   FILE_ATTRIBUTE_NORMAL, reopened)
             : win32::CreateBelow(impl_->given_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, 0, reopened);
  if (reopen_error == kErrAlreadyExists && !copied) {
    // A file without a lock was left where it was for the engine to write
    // over: refused, the engine has not touched it.
    if (const uint32_t again = win32::OpenExisting(impl_->given_path, GENERIC_READ | GENERIC_WRITE,
                                                   FILE_SHARE_DELETE, FILE_ATTRIBUTE_NORMAL, reopened)) {
      return again;
    }
  } else if (reopen_error != kErrSuccess) {
    return reopen_error;
  }
  impl_->handle = reopened;
  if (!copied && locked) {
    // The file made anew gets its lock again.
    HANDLE relock = INVALID_HANDLE_VALUE;
    if (win32::OpenBelow(reopened, L"", win32::kTempLockAccess, win32::kTempLockSharing, FILE_OPEN,
                         FILE_NON_DIRECTORY_FILE, relock) == kErrSuccess) {
      win32::ResumeTempLock(impl_->path, relock);
    }
  }
  if (!copied) {
    // Refused: nothing counts as moved, the caller's own buffer takes over.
    length.QuadPart = 0;
    if (!SetFilePointerEx(impl_->handle, length, nullptr, FILE_BEGIN) || !SetEndOfFile(impl_->handle) ||
        source.Rewind() != kErrSuccess) {
      return LastErrorOr(kErrGenFailure);
    }
    return kErrNotSupported;
  }
  // The file has grown since its size was taken (the copy is cut back to
  // that size, as the other ways of copying take it), or the engine's copy
  // lacks its time: either way it gets its time and attributes from the
  // caller, through this handle.
  LARGE_INTEGER end{};
  end.QuadPart = size;
  if (!SetFilePointerEx(impl_->handle, end, nullptr, FILE_BEGIN) || !SetEndOfFile(impl_->handle)) {
    return LastErrorOr(kErrGenFailure);
  }
  done = size;
  return kErrSuccess;
}

uint32_t FileStream::NextData(int64_t position, int64_t& data, int64_t& end) {
  // The whole file counts as data: its copy is made whole.
  (void)position;
  (void)data;
  (void)end;
  return IsOpen() ? kErrNotSupported : kErrInvalidHandle;
}

bool FileStream::OwnCopyCarriesAll() { return false; }

uint32_t FileStream::SetEnd(int64_t size) {
  if (!IsOpen()) return kErrInvalidHandle;
  LARGE_INTEGER end{};
  end.QuadPart = size;
  if (!SetFilePointerEx(impl_->handle, end, nullptr, FILE_BEGIN) || !SetEndOfFile(impl_->handle)) {
    return LastErrorOr(kErrGenFailure);
  }
  return kErrSuccess;
}

uint32_t FileStream::Close() {
  if (!impl_ || impl_->handle == INVALID_HANDLE_VALUE) return kErrSuccess;
  HANDLE handle = impl_->handle;
  impl_->handle = INVALID_HANDLE_VALUE;
  return CloseHandle(handle) ? kErrSuccess : LastErrorOr(kErrGenFailure);
}

}  // namespace quenda::platform
