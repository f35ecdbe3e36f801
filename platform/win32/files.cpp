// The file layer on Windows. Every call takes the program's plain path and
// hands the system its long-path form ("\\?\c:\..." or "\\?\UNC\..."), made
// from the full path, so paths beyond 259 characters work everywhere while
// the program itself only ever sees and shows plain paths.
#include "platform/files.h"

#include <algorithm>
#include <random>
#include <string>

#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

using win32::FromWide;
using win32::ScopedHandle;
using win32::Wide;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// GetFullPathNameW with a buffer that grows until the path fits; empty when
// the system refuses the path.
std::wstring FullPath(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return std::wstring();
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);  // the size asked for, terminating null included
  }
}

// The form of a path that the file calls take. The full path is made first,
// with the system's usual rules ("." and "..", "/", trailing dots and
// blanks, device names), so the prefixed path names what the plain one would.
std::wstring SystemPath(TextView path) {
  std::wstring plain = Wide(path);
  if (plain.empty() || win32::IsRawPath(plain)) return plain;
  std::wstring full = FullPath(plain);
  if (full.empty()) return plain;
  return win32::LongPathForm(full);
}

// Opens what a path leads to, links followed, for reading its information.
HANDLE OpenForInformation(const std::wstring& system_path) {
  return CreateFileW(system_path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Information of the object a path leads to, links followed; false with the
// system error left in GetLastError.
bool TargetInformation(const std::wstring& system_path, BY_HANDLE_FILE_INFORMATION& info) {
  ScopedHandle handle(OpenForInformation(system_path));
  if (!handle.IsValid()) return false;
  return GetFileInformationByHandle(handle.Get(), &info) != FALSE;
}

// The attribute word of the object a path leads to; INVALID_FILE_ATTRIBUTES
// with the system error left in GetLastError.
DWORD FollowedAttributes(const std::wstring& system_path) {
  DWORD attributes = GetFileAttributesW(system_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return attributes;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!TargetInformation(system_path, info)) return INVALID_FILE_ATTRIBUTES;
  return info.dwFileAttributes;
}

// Whether a directory search finds a file (not a folder) of that path; it
// also answers for files that another process holds open or locked.
bool FoundBySearch(const std::wstring& system_path) {
  WIN32_FIND_DATAW data{};
  HANDLE search = FindFirstFileW(system_path.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

uint32_t LastErrorOr(uint32_t fallback) {
  DWORD code = GetLastError();
  return code != NO_ERROR ? code : fallback;
}

}  // namespace

Text FullPathName(TextView path) { return FromWide(FullPath(Wide(path))); }

bool IsDriveColon(TextView path, size_t index) { return index < path.size() && path[index] == u':'; }

bool SamePath(TextView a, TextView b) { return a.size() == b.size() && UpperCase(a) == UpperCase(b); }

uint32_t ReadAttributes(TextView path, uint32_t* error) {
  DWORD attributes = FollowedAttributes(SystemPath(path));
  if (error != nullptr) *error = attributes == INVALID_FILE_ATTRIBUTES ? LastErrorOr(kErrGenFailure) : kErrSuccess;
  return attributes == INVALID_FILE_ATTRIBUTES ? kInvalidAttributes : attributes;
}

bool WriteAttributes(TextView path, uint32_t attributes) {
  // The low word holds every flag that can be set; 0 stands for "normal".
  DWORD value = attributes & 0xFFFF;
  if (value == 0) value = FILE_ATTRIBUTE_NORMAL;
  std::wstring system_path = SystemPath(path);
  DWORD current = GetFileAttributesW(system_path.c_str());
  if (current != INVALID_FILE_ATTRIBUTES && (current & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link: the attributes go to the object it leads to.
    ScopedHandle handle(CreateFileW(system_path.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.IsValid()) return false;
    FILE_BASIC_INFO info{};  // times of 0 stay as they are
    info.FileAttributes = value;
    return SetFileInformationByHandle(handle.Get(), FileBasicInfo, &info, sizeof info) != FALSE;
  }
  return SetFileAttributesW(system_path.c_str(), value) != FALSE;
}

bool CanOpenForReading(TextView path) {
  ScopedHandle handle(CreateFileW(SystemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.IsValid();
}

uint32_t MakeFolder(TextView path) {
  if (CreateDirectoryW(SystemPath(path).c_str(), nullptr)) return kErrSuccess;
  return LastErrorOr(kErrGenFailure);
}

bool FileExists(TextView path) {
  std::wstring system_path = SystemPath(path);
  DWORD attributes = FollowedAttributes(system_path);
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) return false;
  // Held open without sharing, locked, or otherwise unreadable: the folder
  // listing still tells whether the file is there.
  return FoundBySearch(system_path);
}

bool GetFileIdentity(TextView path, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!TargetInformation(SystemPath(path), info)) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// ---------------------------------------------------------------------------
// File search

struct FileSearch::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD excluded = 0;  // flags an entry must not carry to be delivered
  WIN32_FIND_DATAW data{};

  // Moves on from the current entry to the first that passes the filter.
  bool SkipExcluded() {
    while ((data.dwFileAttributes & excluded) != 0) {
      if (!FindNextFileW(handle, &data)) return false;
    }
    return true;
  }

  void Deliver(SearchEntry& entry) const {
    entry.name = FromWide(data.cFileName);
    entry.attributes = data.dwFileAttributes;
  }
};

FileSearch::FileSearch() : impl_(std::make_unique<Impl>()) {}

FileSearch::~FileSearch() { Close(); }

bool FileSearch::First(TextView pattern, uint32_t filter, SearchEntry& entry) {
  Close();
  // The folder gets the long-path form; the mask goes to the system as it
  // was typed, since the full-path rules would cut a trailing "." off it.
  size_t cut = pattern.find_last_of(u"\\:");
  TextView folder = cut == TextView::npos ? TextView(u".\\") : pattern.substr(0, cut + 1);
  TextView mask = cut == TextView::npos ? pattern : pattern.substr(cut + 1);
  std::wstring search_path = SystemPath(folder);
  if (!search_path.empty() && search_path.back() != L'\\') search_path.push_back(L'\\');
  search_path += Wide(mask);

  // Hidden, system and folder entries come only when the filter holds their flag.
  impl_->excluded = (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY) & ~filter;
  impl_->handle = FindFirstFileExW(search_path.c_str(), FindExInfoBasic, &impl_->data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (impl_->handle == INVALID_HANDLE_VALUE) return false;
  if (!impl_->SkipExcluded()) {
    Close();
    return false;
  }
  impl_->Deliver(entry);
  return true;
}

bool FileSearch::Next(SearchEntry& entry) {
  if (impl_->handle == INVALID_HANDLE_VALUE) return false;
  if (!FindNextFileW(impl_->handle, &impl_->data) || !impl_->SkipExcluded()) return false;
  impl_->Deliver(entry);
  return true;
}

void FileSearch::Close() {
  if (impl_ && impl_->handle != INVALID_HANDLE_VALUE) {
    FindClose(impl_->handle);
    impl_->handle = INVALID_HANDLE_VALUE;
  }
}

// ---------------------------------------------------------------------------
// File stream

struct FileStream::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;

  // Takes a handle from CreateFileW; anything but a disk file (a device such
  // as NUL or CON, a pipe) is closed again and refused.
  uint32_t Adopt(HANDLE opened) {
    if (opened == INVALID_HANDLE_VALUE) return LastErrorOr(kErrGenFailure);
    if (GetFileType(opened) != FILE_TYPE_DISK) {
      CloseHandle(opened);
      return kErrAccessDenied;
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
  return impl_->Adopt(CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

uint32_t FileStream::CreateNew(TextView path) {
  Close();
  // Delete access is shared, so that the console's control handler can
  // remove the file while it is still being written.
  return impl_->Adopt(CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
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

// The data go through the caller's buffer.
uint32_t FileStream::CopyFrom(FileStream& /*source*/, int64_t /*size*/, int64_t& done) {
  done = 0;
  return kErrNotSupported;
}

uint32_t FileStream::Close() {
  if (!impl_ || impl_->handle == INVALID_HANDLE_VALUE) return kErrSuccess;
  HANDLE handle = impl_->handle;
  impl_->handle = INVALID_HANDLE_VALUE;
  return CloseHandle(handle) ? kErrSuccess : LastErrorOr(kErrGenFailure);
}

// ---------------------------------------------------------------------------
// Whole files

uint32_t CreateTempFile(TextView folder, FileStream& stream, Text& temp_path) {
  static std::mt19937_64 generator([] {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<uint64_t>(counter.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
           GetTickCount64();
  }());
  static const char16_t kHex[] = u"0123456789abcdef";
  uint32_t result = kErrFileExists;
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t number = generator();
    Text name(folder);
    name += u".quenda-";
    for (int digit = 0; digit < 12; ++digit) {
      name.push_back(kHex[number & 0xF]);
      number >>= 4;
    }
    name += u".tmp";
    result = stream.CreateNew(name);
    if (result == kErrSuccess) {
      temp_path = std::move(name);
      return kErrSuccess;
    }
    if (result != kErrFileExists && result != kErrAlreadyExists) return result;
  }
  return result;
}

uint32_t ReplaceWith(TextView source, TextView target) {
  if (MoveFileExW(SystemPath(source).c_str(), SystemPath(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return kErrSuccess;
  }
  return LastErrorOr(kErrGenFailure);
}

uint32_t RemoveFile(TextView path) {
  if (DeleteFileW(SystemPath(path).c_str())) return kErrSuccess;
  return LastErrorOr(kErrGenFailure);
}

// ---------------------------------------------------------------------------
// Last-write time

bool ReadLastWriteTime(TextView path, CalendarTime& local) {
  std::wstring system_path = SystemPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(system_path.c_str(), GetFileExInfoStandard, &data)) {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A link: the time of what it leads to, when that can be reached.
      BY_HANDLE_FILE_INFORMATION info{};
      if (TargetInformation(system_path, info)) {
        data.dwFileAttributes = info.dwFileAttributes;
        data.ftLastWriteTime = info.ftLastWriteTime;
      }
    }
  } else {
    DWORD code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) return false;
    // Held by another process: the folder listing still has the time.
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(system_path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    data.dwFileAttributes = found.dwFileAttributes;
    data.ftLastWriteTime = found.ftLastWriteTime;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;

  FILETIME local_time{};
  SYSTEMTIME fields{};
  if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local_time)) return false;
  if (!FileTimeToSystemTime(&local_time, &fields)) return false;
  local.year = fields.wYear;
  local.month = fields.wMonth;
  local.day = fields.wDay;
  local.hour = fields.wHour;
  local.minute = fields.wMinute;
  local.second = fields.wSecond;
  local.millisecond = fields.wMilliseconds;
  return true;
}

bool WriteLastWriteTime(TextView path, uint16_t dos_date, uint16_t dos_time) {
  // Date 0 is day 0 of month 0, no date at all.
  if (dos_date == 0) return false;
  ScopedHandle file(CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return false;
  FILETIME local_time{};
  FILETIME utc_time{};
  if (!DosDateTimeToFileTime(dos_date, dos_time, &local_time)) return false;
  if (!LocalFileTimeToFileTime(&local_time, &utc_time)) return false;
  return SetFileTime(file.Get(), nullptr, nullptr, &utc_time) != FALSE;
}

// ---------------------------------------------------------------------------
// Drive size

int64_t DiskTotalSize(TextView root) {
  std::wstring folder = Wide(root);
  if (folder.empty() || folder.back() != L'\\') folder.push_back(L'\\');
  // A drive without medium must fail quietly instead of asking the user.
  UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER free{};
  BOOL ok = GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &free);
  SetErrorMode(previous);
  return ok ? static_cast<int64_t>(total.QuadPart) : -1;
}

}  // namespace quenda::platform
