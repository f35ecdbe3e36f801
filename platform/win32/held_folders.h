// The run's folders on Windows, held open, and every folder below them
// reached from its parent's handle, one name at a time (NtCreateFile with a
// root folder), never through a junction, a symbolic link or a mount point
// that the run did not list as such in the source. The files of the
// platform layer go through here for every path below one of them; for a
// path below neither (or while no run holds its folders) they go by the
// path text as before.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/text.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform::win32 {

// A folder reached below a held folder (or a held folder itself), open for
// listing with read and write shared and delete not: while it is held,
// nobody can rename it, remove it or put anything in its place. It keeps
// its parent held too, up to the run's folder.
struct HeldFolder {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::shared_ptr<const HeldFolder> parent;
  // Its file index, to tell it by (-1 when the system does not tell), and
  // for the run's folders their volume's serial number.
  int64_t index = -1;
  uint32_t volume = 0;
  // Whether it was reached through a link (a run's folder, or a link the
  // source listed): its handle is what the link leads to.
  bool followed = false;
  HeldFolder() = default;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();
};
using HeldFolderRef = std::shared_ptr<const HeldFolder>;

// Where a path lies: in folder under its last name (name), or, for a path
// that names the folder itself, name empty. folder is null for a path below
// no held folder (error 0): the caller goes by the path. error is the
// system code of a folder on the way that cannot be reached
// (kErrFolderReplaced for one that is no plain folder now).
struct Reached {
  HeldFolderRef folder;
  std::wstring name;
  uint32_t error = 0;
  bool Below() const { return folder != nullptr; }
};

// The folder that holds the last name of path (a file or a folder; a
// trailing "\" is ignored).
Reached ReachParent(TextView path);

// The folder path itself, held: name stays empty.
Reached ReachFolder(TextView path);

// Opens name in folder with NtCreateFile: access, sharing, disposition and
// create options as NtCreateFile takes them (FILE_SYNCHRONOUS_IO_NONALERT and
// SYNCHRONIZE are added). 0 and the handle, or the system error code.
uint32_t OpenBelow(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share, ULONG disposition,
                   ULONG options, HANDLE& opened, ULONG attributes = FILE_ATTRIBUTE_NORMAL);

// Opens the existing entry at path as CreateFileW would with access,
// sharing and flags (FILE_FLAG_BACKUP_SEMANTICS: a folder too,
// FILE_FLAG_SEQUENTIAL_SCAN, FILE_FLAG_OPEN_REPARSE_POINT). Below a held
// folder it is opened from its folder's handle, and a reparse point there
// (one the source listed as a link excepted, which is followed) is refused:
// kErrFolderReplaced for a folder, kErrFileReplaced for a file. Elsewhere
// by its path, as before.
uint32_t OpenExisting(TextView path, ACCESS_MASK access, DWORD share, DWORD flags, HANDLE& opened);

// Creates the new entry at path (a file; a folder with FILE_DIRECTORY_FILE
// in options), with access and sharing: from its folder's handle below a
// held folder, else by its path. kErrAlreadyExists where anything stands
// at that name.
uint32_t CreateBelow(TextView path, ACCESS_MASK access, DWORD share, ULONG options, HANDLE& opened);

// The form of a full path in the system's own (NT) namespace, for a call
// that takes no folder handle: "\\?\c:\x" becomes "\??\c:\x".
std::wstring NtPathOf(TextView path);

// Whether the open entry is a reparse point (a junction, a symbolic link,
// a mount point); under Wine also when its folder lists it as one (Wine
// opens a Linux link as what it leads to and tells of it only there).
bool IsReparsePoint(HANDLE entry, HANDLE folder, std::wstring_view name);

// Whether the open entry is the one of that name in folder, not what a link
// of that name leads to. Windows opens the link itself where asked to
// (FILE_OPEN_REPARSE_POINT): true. Wine opens what a Linux link to a file
// leads to and shows it as a plain file; only the entry's own path, which
// Wine gives as the path of what was reached, tells.
bool OpenedAsNamed(HANDLE entry, HANDLE folder, std::wstring_view name);

// Whether path in the source was listed as a link (a reparse point): the
// one kind of link below the run's folders that is walked, as it always is
// on Windows.
bool ListedAsLink(TextView path);

// Remembers an entry of a source folder's listing that is a reparse point.
void NoteListedLink(TextView folder, std::wstring_view name);

// Before a call that goes by the path text of a held folder (the system's
// copy engine, the file search): whether the path leads to that folder
// still, and it is no reparse point. 0 or kErrFolderReplaced (or the
// error of the look by path).
uint32_t CheckFolderPath(const HeldFolder& folder, TextView path);

// Gives the open entry (opened with DELETE access) the name in folder;
// replace: in place of what stands there. 0 or the system error code
// (kErrAlreadyExists where replace is false and the name is taken).
uint32_t RenameOpen(HANDLE entry, HANDLE folder, std::wstring_view name, bool replace);

// Marks the open entry (opened with DELETE and FILE_WRITE_ATTRIBUTES access)
// for removal, a read-only one too: it goes when its last handle is closed.
uint32_t RemoveOpen(HANDLE entry);

// The system error code of an NTSTATUS.
uint32_t ErrorOfStatus(LONG status);

}  // namespace quenda::platform::win32
