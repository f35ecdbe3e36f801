// File streams on Windows.
#include <algorithm>
#include <string>

#include "platform/attributes.h"
#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

using win32::LastErrorOr;
using win32::SystemPath;

struct FileStream::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // The system's form of the path the stream was opened with, for the
  // system's copy engine, which works by name.
  std::wstring path;

  // Takes a handle from CreateFileW; anything but a disk file (a device such
  // as NUL or CON, a pipe) is closed again and refused.
  uint32_t Adopt(HANDLE opened) {
    if (opened == INVALID_HANDLE_VALUE) return LastErrorOr(kErrGenFailure);
    if (GetFileType(opened) != FILE_TYPE_DISK) {
      CloseHandle(opened);
      return kErrBadFileType;
    }
    handle = opened;
    return kErrSuccess;
  }
};

FileStream::FileStream() : impl_(std::make_unique<Impl>()) {}

FileStream::~FileStream() { Close(); }

bool FileStream::IsOpen() const { return impl_->handle != INVALID_HANDLE_VALUE; }

uint32_t FileStream::OpenRead(TextView path) {
  Close();
  // Others may read the file while it is copied, not write it.
  impl_->path = SystemPath(path);
  return impl_->Adopt(CreateFileW(impl_->path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

uint32_t FileStream::CreateNew(TextView path) {
  Close();
  // Delete access is shared, so that the console's control handler can
  // remove the file while it is still being written.
  impl_->path = SystemPath(path);
  return impl_->Adopt(CreateFileW(impl_->path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool FileStream::ReadInfo(CalendarTime& last_write, uint32_t& attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(impl_->handle, &info)) return false;
  attributes = info.dwFileAttributes;
  return win32::LocalTimeOf(info.ftLastWriteTime, last_write);
}

bool FileStream::SetLastWriteTime(uint16_t dos_date, uint16_t dos_time) {
  FILETIME utc{};
  return win32::FileTimeOfDos(dos_date, dos_time, utc) && SetFileTime(impl_->handle, nullptr, nullptr, &utc) != FALSE;
}

bool FileStream::SetAttributes(uint32_t attributes) {
  if (attributes == kInvalidAttributes) return false;
  // Only the flags a file can be given; none stands for "normal". Times of
  // 0 stay as they are.
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO info{};
  info.FileAttributes = attributes & kSettable;
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (SetFileInformationByHandle(impl_->handle, FileBasicInfo, &info, sizeof info)) return true;
  // A target that keeps fewer flags (some shares and servers) refuses the
  // others: it gets the read-only state, which every target holds, and that
  // is all it can hold. A target that refuses even that refuses this file.
  const DWORD refusal = GetLastError();
  if (refusal != ERROR_INVALID_PARAMETER && refusal != ERROR_NOT_SUPPORTED && refusal != ERROR_ACCESS_DENIED) {
    return false;
  }
  info.FileAttributes = attributes & FILE_ATTRIBUTE_READONLY;
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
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

bool EngineRefused(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED ||
         error == ERROR_INVALID_PARAMETER;
}

}  // namespace

// The data go through the system's copy engine, which does what the volume
// offers best: a copy on the server when both files lie on one share, block
// cloning, unbuffered transfer of huge files. It writes the target by its
// name, so this stream lets go of the file for the copy and takes it up
// again after it, for the time and attributes that the program sets itself.
uint32_t FileStream::CopyFrom(FileStream& source, int64_t size, int64_t& done, const Progress& progress) {
  done = 0;
  if (!IsOpen() || !source.IsOpen() || impl_->path.empty() || source.impl_->path.empty()) return kErrNotSupported;
  // A copy that must report its progress and be stoppable needs an engine
  // that calls back between its steps; Wine's copies the whole file first.
  if (progress && win32::RunningUnderWine()) return kErrNotSupported;
  if (!win32::BeginEngineCopy()) return kErrRequestAborted;
  CloseHandle(impl_->handle);
  impl_->handle = INVALID_HANDLE_VALUE;
  EngineProgress engine{&progress};
  BOOL cancel = FALSE;
  BOOL copied = CopyFileExW(source.impl_->path.c_str(), impl_->path.c_str(), OnEngineProgress, &engine, &cancel, 0);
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

  // The engine carries the source's attributes over; a read-only copy could
  // not be opened for writing again.
  SetFileAttributesW(impl_->path.c_str(), FILE_ATTRIBUTE_NORMAL);
  const HANDLE reopened = CreateFileW(impl_->path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                      copied ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (reopened == INVALID_HANDLE_VALUE) return LastErrorOr(kErrGenFailure);
  impl_->handle = reopened;
  LARGE_INTEGER length{};
  if (!copied) {
    // Refused: nothing counts as moved, the caller's own buffer takes over.
    if (!SetFilePointerEx(impl_->handle, length, nullptr, FILE_BEGIN) || !SetEndOfFile(impl_->handle) ||
        source.Rewind() != kErrSuccess) {
      return LastErrorOr(kErrGenFailure);
    }
    return kErrNotSupported;
  }
  if (!GetFileSizeEx(impl_->handle, &length)) return LastErrorOr(kErrGenFailure);
  // The copy holds what the file held when the engine read it: a file that
  // has grown since its size was taken is cut back to that size, as the
  // other ways of copying take it; one that has shrunk is short.
  done = length.QuadPart < size ? length.QuadPart : size;
  if (length.QuadPart > size) {
    LARGE_INTEGER end{};
    end.QuadPart = size;
    if (!SetFilePointerEx(impl_->handle, end, nullptr, FILE_BEGIN) || !SetEndOfFile(impl_->handle)) {
      return LastErrorOr(kErrGenFailure);
    }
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
