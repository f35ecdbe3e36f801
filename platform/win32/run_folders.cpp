// The run's two folders on Windows, held open from the run's start, and the
// folders below them reached one name at a time from their parents'
// handles (held_folders.h).
#include "platform/run_folders.h"

#include <winternl.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/errors.h"
#include "platform/win32/held_folders.h"

namespace quenda::platform {

namespace win32 {

namespace {

// The native calls, asked of ntdll once: the Win32 API opens nothing
// relative to a folder handle.
struct NativeCalls {
  using CreateFileCall = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                      ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
  using InformationCall = LONG(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);
  using QueryDirectoryCall = LONG(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, int, BOOLEAN,
                                          PUNICODE_STRING, BOOLEAN);
  using StatusToErrorCall = ULONG(NTAPI*)(LONG);
  CreateFileCall create_file = nullptr;
  InformationCall set_information = nullptr;
  InformationCall query_information = nullptr;
  QueryDirectoryCall query_directory = nullptr;
  StatusToErrorCall status_to_error = nullptr;
};

template <typename Call>
Call Find(HMODULE module, const char* name) {
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const NativeCalls& Native() {
  static const NativeCalls calls = [] {
    NativeCalls found;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return found;
    found.create_file = Find<NativeCalls::CreateFileCall>(ntdll, "NtCreateFile");
    found.set_information = Find<NativeCalls::InformationCall>(ntdll, "NtSetInformationFile");
    found.query_information = Find<NativeCalls::InformationCall>(ntdll, "NtQueryInformationFile");
    found.query_directory = Find<NativeCalls::QueryDirectoryCall>(ntdll, "NtQueryDirectoryFile");
    found.status_to_error = Find<NativeCalls::StatusToErrorCall>(ntdll, "RtlNtStatusToDosError");
    return found;
  }();
  return calls;
}

constexpr int kFileInternalInformation = 6;
constexpr int kFileRenameInformation = 10;
constexpr int kFileDirectoryInformation = 1;

// A name as the native calls take it; false where it is too long for one.
bool NativeName(std::wstring_view name, UNICODE_STRING& native) {
  if (name.size() > 32767) return false;
  native.Buffer = const_cast<PWSTR>(name.data());
  native.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  native.MaximumLength = native.Length;
  return true;
}

// The file index of an open entry (its identity on its volume); -1 when
// the system does not tell.
int64_t IndexOf(HANDLE entry) {
  LARGE_INTEGER index{};
  IO_STATUS_BLOCK status{};
  if (Native().query_information == nullptr ||
      Native().query_information(entry, &status, &index, sizeof index, kFileInternalInformation) < 0) {
    return -1;
  }
  return index.QuadPart;
}

// The run's two folders: their paths without a trailing "\" and their
// handles. A new set for every HoldRunFolders, so that a thread that still
// holds the old one meanwhile gets it let go with its folders.
struct RunFolders {
  Text source;
  Text target;
  HeldFolderRef source_folder;
  HeldFolderRef target_folder;
  // Listed below the source as links: the one kind walked through.
  mutable std::mutex links_mutex;
  std::unordered_set<Text> listed_links;  // guarded by links_mutex
};

std::mutex run_mutex;
std::shared_ptr<RunFolders> run_folders;   // guarded by run_mutex
std::atomic<uint64_t> run_generation{0};   // counts every change of run_folders

// The folders a thread reached last, with the run they belong to: the next
// file of the same folder costs no open.
struct ThreadFolders {
  uint64_t generation = ~uint64_t{0};
  std::shared_ptr<RunFolders> run;
  struct Slot {
    Text path;
    HeldFolderRef folder;
  };
  std::array<Slot, 8> slots;
  size_t next = 0;

  void Refresh() {
    const uint64_t now = run_generation.load(std::memory_order_acquire);
    if (now == generation) return;
    const std::lock_guard<std::mutex> lock(run_mutex);
    run = run_folders;
    generation = run_generation.load(std::memory_order_relaxed);
    for (Slot& slot : slots) slot = Slot{};
  }
  HeldFolderRef Find(TextView path) const {
    for (const Slot& slot : slots) {
      if (slot.folder && slot.path == path) return slot.folder;
    }
    return nullptr;
  }
  void Keep(TextView path, HeldFolderRef folder) {
    slots[next] = Slot{Text(path), std::move(folder)};
    next = (next + 1) % slots.size();
  }
};

ThreadFolders& ThisThread() {
  thread_local ThreadFolders folders;
  folders.Refresh();
  return folders;
}

TextView WithoutTrailingDelimiter(TextView path) {
  while (path.size() > 1 && path.back() == u'\\') path.remove_suffix(1);
  return path;
}

bool SameText(TextView a, TextView b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(reinterpret_cast<LPCWCH>(a.data()), static_cast<int>(a.size()),
                              reinterpret_cast<LPCWCH>(b.data()), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The part of path below root ("" for root itself); false where path lies
// not at or below it, or where a name below it is none the system lists
// (empty, "." or "..": such a path goes by its text as before).
bool PartBelow(TextView path, TextView root, TextView& below) {
  if (root.empty() || path.size() < root.size() || !SameText(path.substr(0, root.size()), root)) return false;
  if (path.size() == root.size()) {
    below = TextView();
    return true;
  }
  if (path[root.size()] != u'\\' && root.back() != u'\\') return false;
  below = path.substr(root.size() + (root.back() == u'\\' ? 0 : 1));
  size_t start = 0;
  while (start <= below.size()) {
    size_t end = below.find(u'\\', start);
    if (end == TextView::npos) end = below.size();
    const TextView name = below.substr(start, end - start);
    if (name.empty() || name == u"." || name == u".." || name.find(u'/') != TextView::npos) return false;
    start = end + 1;
  }
  return true;
}

uint32_t OpenHeldFolder(const HeldFolderRef& parent, TextView path, std::wstring_view name, bool may_follow,
                        const RunFolders& run, HeldFolderRef& out);

// The held folder of path (without trailing "\"), from the thread's folders
// or reached from its parent's.
uint32_t Resolve(ThreadFolders& thread, const RunFolders& run, TextView path, const HeldFolderRef& root,
                 size_t root_size, bool in_source, HeldFolderRef& out) {
  if (path.size() <= root_size) {
    out = root;
    return root ? kErrSuccess : kErrPathNotFound;
  }
  if (HeldFolderRef found = thread.Find(path)) {
    out = std::move(found);
    return kErrSuccess;
  }
  const size_t cut = path.rfind(u'\\');
  const TextView parent_path = cut < root_size ? path.substr(0, root_size) : path.substr(0, cut);
  HeldFolderRef parent;
  if (const uint32_t error = Resolve(thread, run, parent_path, root, root_size, in_source, parent)) return error;
  const std::wstring name = Wide(path.substr(cut + 1));
  if (const uint32_t error = OpenHeldFolder(parent, path, name, in_source, run, out)) return error;
  thread.Keep(path, out);
  return kErrSuccess;
}

bool ListedIn(const RunFolders& run, TextView path) {
  const std::lock_guard<std::mutex> lock(run.links_mutex);
  return run.listed_links.count(Text(path)) != 0;
}

uint32_t OpenHeldFolder(const HeldFolderRef& parent, TextView path, std::wstring_view name, bool may_follow,
                        const RunFolders& run, HeldFolderRef& out) {
  // Traversal is an access the sharing rules count: without delete shared,
  // nobody can rename or remove the folder while it is held. Where another
  // program holds it open for deletion already, it is held without that.
  constexpr ACCESS_MASK kAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
  constexpr ULONG kOptions = FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT;
  HANDLE opened = INVALID_HANDLE_VALUE;
  uint32_t error = OpenBelow(parent->handle, name, kAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, kOptions,
                             opened);
  if (error == kErrSharingViolation) {
    error = OpenBelow(parent->handle, name, kAccess, kShareAll, FILE_OPEN, kOptions, opened);
  }
  // A file where a folder was: the folder is replaced.
  if (error == kErrDirectory) return kErrFolderReplaced;
  if (error == kErrFileNotFound) return kErrPathNotFound;
  if (error != kErrSuccess) return error;
  auto folder = std::make_shared<HeldFolder>();
  folder->handle = opened;
  folder->parent = parent;
  if (IsReparsePoint(opened, parent->handle, name)) {
    // Only a link the source listed as one is walked through, as Windows
    // always walks links to folders; any other is no folder of the run's.
    if (!may_follow || !ListedIn(run, path)) return kErrFolderReplaced;
    HANDLE followed = INVALID_HANDLE_VALUE;
    error = OpenBelow(parent->handle, name, kAccess, kShareAll, FILE_OPEN,
                      FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, followed);
    if (error != kErrSuccess) return error == kErrFileNotFound ? kErrPathNotFound : error;
    CloseHandle(folder->handle);
    folder->handle = followed;
    folder->followed = true;
  }
  folder->index = IndexOf(folder->handle);
  out = std::move(folder);
  return kErrSuccess;
}

// Where path lies: the root it lies at or below, and whether that is the
// source's.
struct RootOf {
  const Text* root = nullptr;
  HeldFolderRef folder;
  bool in_source = false;
};

RootOf FindRoot(const RunFolders& run, TextView path) {
  RootOf found;
  TextView below;
  // The longer root first: a target inside the source tree is the target's.
  const bool target_first = run.target.size() >= run.source.size();
  for (int pass = 0; pass < 2; ++pass) {
    const bool source = (pass == 0) != target_first;
    const Text& root = source ? run.source : run.target;
    const HeldFolderRef& folder = source ? run.source_folder : run.target_folder;
    if (folder && PartBelow(path, root, below)) {
      found.root = &root;
      found.folder = folder;
      found.in_source = source;
      return found;
    }
  }
  return found;
}

Reached ReachFolderPath(TextView folder_path) {
  Reached reached;
  ThreadFolders& thread = ThisThread();
  if (!thread.run) return reached;
  const RootOf root = FindRoot(*thread.run, folder_path);
  if (root.root == nullptr) return reached;
  HeldFolderRef folder;
  reached.error = Resolve(thread, *thread.run, folder_path, root.folder, root.root->size(), root.in_source, folder);
  reached.folder = reached.error == kErrSuccess ? std::move(folder) : nullptr;
  // A folder that cannot be reached is still one below the run's folders:
  // the caller must not go by its path.
  if (reached.error != kErrSuccess) reached.folder = root.folder;
  return reached;
}

HeldFolderRef OpenRoot(TextView path) {
  // The run's folder itself is reached by its path, links followed: it is
  // the user's choice.
  HANDLE opened = CreateFileW(SystemPath(path).c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return nullptr;
  auto folder = std::make_shared<HeldFolder>();
  folder->handle = opened;
  folder->index = IndexOf(opened);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(opened, &info)) folder->volume = info.dwVolumeSerialNumber;
  folder->followed = true;
  return folder;
}

}  // namespace

HeldFolder::~HeldFolder() {
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

uint32_t ErrorOfStatus(LONG status) {
  if (status >= 0) return kErrSuccess;
  if (Native().status_to_error == nullptr) return kErrGenFailure;
  const ULONG error = Native().status_to_error(status);
  return error != 0 ? error : kErrGenFailure;
}

uint32_t OpenBelow(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share, ULONG disposition,
                   ULONG options, HANDLE& opened, ULONG attributes) {
  opened = INVALID_HANDLE_VALUE;
  if (Native().create_file == nullptr) return kErrNotSupported;
  UNICODE_STRING native{};
  if (!NativeName(name, native)) return kErrFilenameTooLong;
  OBJECT_ATTRIBUTES object{};
  object.Length = sizeof object;
  object.RootDirectory = folder;
  object.ObjectName = &native;
  object.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK status{};
  HANDLE handle = nullptr;
  const LONG result = Native().create_file(&handle, access | SYNCHRONIZE, &object, &status, nullptr, attributes, share,
                                           disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (result < 0) return ErrorOfStatus(result);
  opened = handle;
  return kErrSuccess;
}

bool IsReparsePoint(HANDLE entry, HANDLE folder, std::wstring_view name) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
  // Wine tells of links to folders alone.
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  if (!RunningUnderWine() || folder == INVALID_HANDLE_VALUE || name.empty() ||
      name.find_first_of(L"*?<>\"") != std::wstring_view::npos || Native().query_directory == nullptr) {
    return false;
  }
  // Wine: the folder's listing of that one name, through a handle of its
  // own (the name a listing looks for is fixed with its handle's first
  // question).
  HANDLE listing = INVALID_HANDLE_VALUE;
  if (OpenBelow(folder, L"", FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE, listing) != kErrSuccess) {
    return false;
  }
  struct DirectoryEntry {
    ULONG next;
    ULONG index;
    LARGE_INTEGER times[4];
    LARGE_INTEGER end_of_file;
    LARGE_INTEGER allocation;
    ULONG attributes;
    ULONG name_length;
    WCHAR name[1];
  };
  alignas(8) char buffer[sizeof(DirectoryEntry) + 2 * 260 * sizeof(WCHAR)];
  UNICODE_STRING mask{};
  NativeName(name, mask);
  IO_STATUS_BLOCK status{};
  const LONG result = Native().query_directory(listing, nullptr, nullptr, nullptr, &status, buffer, sizeof buffer,
                                               kFileDirectoryInformation, TRUE, &mask, TRUE);
  CloseHandle(listing);
  return result >= 0 && (reinterpret_cast<const DirectoryEntry*>(buffer)->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

namespace {

// The path of an open entry on its volume, as the system gives it.
bool PathOfOpen(HANDLE entry, std::wstring& path) {
  std::vector<FILE_NAME_INFO> buffer(1 + 32768 * sizeof(WCHAR) / sizeof(FILE_NAME_INFO));
  FILE_NAME_INFO* info = buffer.data();
  if (!GetFileInformationByHandleEx(entry, FileNameInfo, info, static_cast<DWORD>(buffer.size() * sizeof *info))) {
    return false;
  }
  path.assign(info->FileName, info->FileNameLength / sizeof(WCHAR));
  return true;
}

}  // namespace

bool OpenedAsNamed(HANDLE entry, HANDLE folder, std::wstring_view name) {
  if (!RunningUnderWine()) return true;
  std::wstring entry_path;
  std::wstring folder_path;
  if (!PathOfOpen(entry, entry_path) || !PathOfOpen(folder, folder_path)) return true;  // nothing to compare
  if (folder_path.empty() || folder_path.back() != L'\\') folder_path.push_back(L'\\');
  folder_path += name;
  return SameText(FromWide(entry_path), FromWide(folder_path));
}

uint32_t OpenExisting(TextView path, ACCESS_MASK access, DWORD share, DWORD flags, HANDLE& opened) {
  opened = INVALID_HANDLE_VALUE;
  const Reached parent = ReachParent(path);
  if (parent.error != kErrSuccess) return parent.error;
  if (!parent.Below()) {
    opened = CreateFileW(SystemPath(path).c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    return opened == INVALID_HANDLE_VALUE ? LastErrorOr(kErrGenFailure) : kErrSuccess;
  }
  ULONG options = FILE_OPEN_REPARSE_POINT;
  options |= (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0 ? FILE_OPEN_FOR_BACKUP_INTENT : FILE_NON_DIRECTORY_FILE;
  if ((flags & FILE_FLAG_SEQUENTIAL_SCAN) != 0) options |= FILE_SEQUENTIAL_ONLY;
  HANDLE entry = INVALID_HANDLE_VALUE;
  if (const uint32_t error = OpenBelow(parent.folder->handle, parent.name, access, share, FILE_OPEN, options, entry)) {
    return error;
  }
  if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0 && IsReparsePoint(entry, parent.folder->handle, parent.name)) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool folder = GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &tag, sizeof tag) &&
                        (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(entry);
    if (!ListedAsLink(path)) return folder ? kErrFolderReplaced : kErrFileReplaced;
    // A link the source listed: what it leads to.
    if (const uint32_t error = OpenBelow(parent.folder->handle, parent.name, access, share, FILE_OPEN,
                                         options & ~static_cast<ULONG>(FILE_OPEN_REPARSE_POINT), entry)) {
      return error;
    }
  } else if ((access & (DELETE | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE)) != 0 &&
             !OpenedAsNamed(entry, parent.folder->handle, parent.name)) {
    // What is removed, renamed or written is never what a link leads to.
    CloseHandle(entry);
    return kErrFileReplaced;
  }
  opened = entry;
  return kErrSuccess;
}

uint32_t CreateBelow(TextView path, ACCESS_MASK access, DWORD share, ULONG options, HANDLE& opened) {
  opened = INVALID_HANDLE_VALUE;
  const Reached parent = ReachParent(path);
  if (parent.error != kErrSuccess) return parent.error;
  const bool folder = (options & FILE_DIRECTORY_FILE) != 0;
  if (!parent.Below()) {
    if (folder) {
      if (!CreateDirectoryW(SystemPath(path).c_str(), nullptr)) return LastErrorOr(kErrGenFailure);
      opened = nullptr;
      return kErrSuccess;
    }
    opened = CreateFileW(SystemPath(path).c_str(), access, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened != INVALID_HANDLE_VALUE) return kErrSuccess;
    const uint32_t error = LastErrorOr(kErrGenFailure);
    return error == kErrFileExists ? kErrAlreadyExists : error;
  }
  const uint32_t error = OpenBelow(parent.folder->handle, parent.name, access, share, FILE_CREATE,
                                   options | (folder ? FILE_OPEN_FOR_BACKUP_INTENT : FILE_NON_DIRECTORY_FILE), opened);
  return error == kErrFileExists ? kErrAlreadyExists : error;
}

std::wstring NtPathOf(TextView path) {
  std::wstring system_path = SystemPath(path);
  if (system_path.size() >= 4 && system_path.compare(0, 4, L"\\\\?\\") == 0) system_path[1] = L'?';
  return system_path;
}

Reached ReachFolder(TextView path) { return ReachFolderPath(WithoutTrailingDelimiter(path)); }

Reached ReachParent(TextView path) {
  const TextView entry = WithoutTrailingDelimiter(path);
  const size_t cut = entry.rfind(u'\\');
  if (cut == TextView::npos || cut + 1 >= entry.size()) return Reached{};
  Reached reached = ReachFolderPath(entry.substr(0, cut));
  // (The run's folder itself has no parent held: it goes by its path.)
  if (reached.Below()) reached.name = Wide(entry.substr(cut + 1));
  return reached;
}

bool ListedAsLink(TextView path) {
  ThreadFolders& thread = ThisThread();
  return thread.run && ListedIn(*thread.run, WithoutTrailingDelimiter(path));
}

void NoteListedLink(TextView folder, std::wstring_view name) {
  ThreadFolders& thread = ThisThread();
  if (!thread.run) return;
  const RootOf root = FindRoot(*thread.run, WithoutTrailingDelimiter(folder));
  if (root.root == nullptr || !root.in_source) return;
  Text path(WithoutTrailingDelimiter(folder));
  path += u'\\';
  path += FromWide(name);
  const std::lock_guard<std::mutex> lock(thread.run->links_mutex);
  thread.run->listed_links.insert(std::move(path));
}

uint32_t CheckFolderPath(const HeldFolder& folder, TextView path) {
  if (!folder.followed && IsReparsePoint(folder.handle, INVALID_HANDLE_VALUE, L"")) return kErrFolderReplaced;
  // The path, looked at without following a link at its end (unless the
  // folder is a link the source listed), must lead to the folder held.
  ScopedHandle looked(CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | (folder.followed ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                                  nullptr));
  if (!looked.IsValid()) return LastErrorOr(kErrPathNotFound);
  const int64_t index = IndexOf(looked.Get());
  if (index == -1 || folder.index == -1) return kErrSuccess;  // nothing to compare
  return index == folder.index ? kErrSuccess : kErrFolderReplaced;
}

uint32_t RenameOpen(HANDLE entry, HANDLE folder, std::wstring_view name, bool replace) {
  if (Native().set_information == nullptr) return kErrNotSupported;
  struct RenameInformation {
    BOOLEAN replace_if_exists;
    HANDLE root_directory;
    ULONG file_name_length;
    WCHAR file_name[1];
  };
  std::vector<char> buffer(offsetof(RenameInformation, file_name) + (name.size() + 1) * sizeof(WCHAR), 0);
  auto* rename = reinterpret_cast<RenameInformation*>(buffer.data());
  rename->replace_if_exists = replace ? TRUE : FALSE;
  rename->root_directory = folder;
  rename->file_name_length = static_cast<ULONG>(name.size() * sizeof(WCHAR));
  std::copy(name.begin(), name.end(), rename->file_name);
  IO_STATUS_BLOCK status{};
  const LONG result = Native().set_information(entry, &status, buffer.data(), static_cast<ULONG>(buffer.size()),
                                               kFileRenameInformation);
  const uint32_t error = ErrorOfStatus(result);
  return error == kErrFileExists ? kErrAlreadyExists : error;
}

uint32_t RemoveOpen(HANDLE entry) {
  FILE_DISPOSITION_INFO remove{TRUE};
  if (SetFileInformationByHandle(entry, FileDispositionInfo, &remove, sizeof remove)) return kErrSuccess;
  const uint32_t error = LastErrorOr(kErrGenFailure);
  // A read-only file is removed all the same: its flag goes first.
  FILE_BASIC_INFO basic{};
  if (error != kErrAccessDenied || !GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return error;
  }
  FILE_BASIC_INFO writable{};  // times of 0 stay as they are
  writable.FileAttributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(entry, FileBasicInfo, &writable, sizeof writable)) return error;
  return SetFileInformationByHandle(entry, FileDispositionInfo, &remove, sizeof remove) ? kErrSuccess
                                                                                         : LastErrorOr(kErrGenFailure);
}

}  // namespace win32

void HoldRunFolders(TextView source_folder, TextView target_folder) {
  auto run = std::make_shared<win32::RunFolders>();
  run->source = Text(win32::WithoutTrailingDelimiter(source_folder));
  run->target = Text(win32::WithoutTrailingDelimiter(target_folder));
  run->source_folder = win32::OpenRoot(source_folder);
  run->target_folder = win32::OpenRoot(target_folder);
  const std::lock_guard<std::mutex> lock(win32::run_mutex);
  win32::run_folders = std::move(run);
  win32::run_generation.fetch_add(1, std::memory_order_release);
}

void LetRunFoldersGo() {
  std::shared_ptr<win32::RunFolders> gone;
  {
    const std::lock_guard<std::mutex> lock(win32::run_mutex);
    gone = std::move(win32::run_folders);
    win32::run_generation.fetch_add(1, std::memory_order_release);
  }
  // This thread's folders go at once; another thread's with its next look.
  win32::ThisThread();
}

}  // namespace quenda::platform
