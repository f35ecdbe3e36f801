// The file search on Windows: FindFirstFileExW over the folder in its
// long-path form, with the mask as typed, and the attribute filter applied
// to what the system delivers. Below the run's folders the folder is held
// while it is listed, and the search begins only where its path still leads
// to that folder and it is no link the run did not list as one.
#include <string>

#include "platform/errors.h"
#include "platform/search.h"
#include "platform/win32/held_folders.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

using win32::FromWide;
using win32::SystemPath;
using win32::Wide;

struct FileSearch::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD excluded = 0;  // flags an entry must not carry to be delivered
  WIN32_FIND_DATAW data{};
  // The folder listed, held until the search is closed; and its path,
  // where links listed in it are noted (below the source folder).
  win32::HeldFolderRef held;
  Text folder;

  // Moves on from the current entry to the first that passes the filter.
  bool SkipExcluded() {
    while ((data.dwFileAttributes & excluded) != 0) {
      if (!FindNextFileW(handle, &data)) return false;
    }
    return true;
  }

  void Deliver(SearchEntry& entry) const {
    if (held && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) win32::NoteListedLink(folder, data.cFileName);
    entry.name = FromWide(data.cFileName);
    entry.attributes = data.dwFileAttributes;
    // The size and time in the folder's entry, as a look at the file tells
    // them (100-ns steps since 1601, as ExactTime holds them here).
    entry.told = true;
    entry.size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                               data.ftLastWriteTime.dwLowDateTime);
    entry.written = ExactTime{ticks / 10000000, static_cast<int32_t>(ticks % 10000000) * 100};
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
  const win32::Reached reached = win32::ReachFolder(folder);
  if (reached.error == kErrSuccess && reached.Below()) {
    error_ = win32::CheckFolderPath(*reached.folder, folder);
  } else {
    error_ = reached.error;
  }
  if (error_ != 0) return false;
  impl_->held = reached.folder;
  impl_->folder = Text(folder);
  std::wstring search_path = SystemPath(folder);
  if (!search_path.empty() && search_path.back() != L'\\') search_path.push_back(L'\\');
  search_path += Wide(mask);

  // Hidden, system and folder entries come only when the filter holds their flag.
  impl_->excluded = (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY) & ~filter;
  impl_->handle = FindFirstFileExW(search_path.c_str(), FindExInfoBasic, &impl_->data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (impl_->handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    error_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? 0 : error;
    return false;
  }
  error_ = 0;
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
  if (impl_) impl_->held.reset();
}

}  // namespace quenda::platform
