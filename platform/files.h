// The file layer: paths and entries (attributes, folders, identity, drive
// size, device names), search, file streams and whole files, last-write
// times. Paths are texts with "\" as delimiter on every platform; the layer
// turns them into the system's form at the call. Each platform implements
// the sections in files of the same names (paths, search, streams,
// file_times); the temporary file is made in one place for both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/text.h"

namespace quenda::platform {

// Attribute word. The low 16 bits are the Windows flags; the POSIX layer
// keeps the permission bits (st_mode & 07777) in the high 16 bits.
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrSystem = 0x4;
constexpr uint32_t kAttrVolumeId = 0x8;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrReparsePoint = 0x400;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;

// Filters of the file search: 39 leaves folders out, 511 nothing.
constexpr uint32_t kSearchFiles = 39;
constexpr uint32_t kSearchAll = 511;

// ---------------------------------------------------------------------------
// Paths and entries

// The system's full path of a text against the current folder, "." and ".."
// resolved, a trailing "\" kept; the path need not exist.
Text FullPathName(TextView path);

// Whether the ":" at position index of a path ends a drive part. On Windows
// every ":" does (names hold none). On POSIX, where ":" is a plain character
// of names, only the one after a drive letter that begins the path ("c:\x",
// "c:x").
bool IsDriveColon(TextView path, size_t index);

// Whether two path texts name the same entry by the file system's rule:
// case-free on Windows, exact on POSIX ("in" and "IN" are two folders there).
bool SamePath(TextView a, TextView b);

// Attributes of a path, following links; kInvalidAttributes on failure, with
// the system error code in *error when given.
uint32_t ReadAttributes(TextView path, uint32_t* error = nullptr);

// Sets the attributes of a path, following links; false on failure. 0 means
// "normal": the entry becomes writable for its owner.
bool WriteAttributes(TextView path, uint32_t attributes);

// Whether a link (reparse point) can be opened for reading.
bool CanOpenForReading(TextView path);

// Creates one folder; 0 on success, else the system error code
// (kErrAlreadyExists when something of that name is there).
uint32_t MakeFolder(TextView path);

// True when a file (not a folder) of that path exists, following links; a
// file that another process holds open or locked counts.
bool FileExists(TextView path);

// Identity of a file or folder, following links: equal for two paths that
// lead to the same object.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
bool GetFileIdentity(TextView path, FileIdentity& identity);

// Total size in bytes of the drive whose root folder is given, as available
// to the calling user; -1 when the drive gives no answer. The caller sets
// the error mode that keeps the system from asking about a missing medium.
int64_t DiskTotalSize(TextView root);

// Whether a file name names a device instead of a file where the system
// reserves such names (CON, NUL, COM1 ... on Windows, with or without an
// extension); writing "into" one would lose the data.
bool IsDeviceName(TextView name);

// ---------------------------------------------------------------------------
// File search

// One entry of a file search: its name without folder, and its attributes.
// The attributes always hold the folder and hidden flags; the POSIX layer
// leaves the permission bits and the read-only flag out for plain files and
// folders, which it tells from the folder entry alone.
struct SearchEntry {
  Text name;
  uint32_t attributes = 0;
};

// A search in one folder with a name pattern ("*" any run, "?" one
// character, letters compared without case, "*.*" every name) and an
// attribute filter: hidden, system and folder entries are delivered only
// when their flag is in the filter. "." and ".." are delivered like Windows
// does, when the filter holds the folder flag.
class FileSearch {
 public:
  FileSearch();
  ~FileSearch();
  FileSearch(const FileSearch&) = delete;
  FileSearch& operator=(const FileSearch&) = delete;

  // Starts the search for folder-plus-mask; false when nothing is found or
  // the folder cannot be read.
  bool First(TextView pattern, uint32_t filter, SearchEntry& entry);
  // The next entry; false when there is none.
  bool Next(SearchEntry& entry);
  // Releases the search; also done by the destructor.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// File streams and whole files

// Calendar fields of a local date and time.
struct CalendarTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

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

// ---------------------------------------------------------------------------
// Last-write time


// The last-write time of a file in local time, following links; false for a
// folder or when it cannot be read.
bool ReadLastWriteTime(TextView path, CalendarTime& local);

// Sets the last-write time alone of an existing file that can be opened for
// writing, from a DOS date and time in local time; false on any failure
// (the date 0 included).
bool WriteLastWriteTime(TextView path, uint16_t dos_date, uint16_t dos_time);

}  // namespace quenda::platform
