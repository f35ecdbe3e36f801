// File streams: a file opened for reading or created new, its data read,
// written or copied inside the system, its last-write time and attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/text.h"

namespace quenda::platform {

// A last-write time in the system's own form, read from one file and given
// to another unchanged, so that it arrives to the precision the target
// keeps, whatever its date. POSIX: seconds since 1970 (UTC) and the
// nanoseconds within them; Windows: a FILETIME, 100-ns steps since 1601
// (UTC), with nanoseconds 0.
struct FileTime {
  int64_t ticks = 0;
  int32_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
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
  // regular file (FIFO, device, socket) is refused without blocking
  // (kErrBadFileType); on POSIX a symbolic link at path is not followed
  // (kErrCantResolveFilename).
  uint32_t OpenRead(TextView path);

  // Creates a new file that must not exist yet, for reading and writing,
  // with no sharing (others may only remove it). Where the system keeps
  // modes, the file gets the permission bits of the attribute word it is
  // meant to have, less the umask (what a plain new file of that mode gets,
  // never more), or its owner's read and write alone when the word holds no
  // permission bits; the system ignores the word elsewhere.
  uint32_t CreateNew(TextView path, uint32_t attributes = 0);

  // Creates a new file without a name in folder (a folder part), open as
  // CreateNew's file is and with the same mode. It belongs to no folder
  // until Name gives it a name, and vanishes with its stream when it never
  // got one: nothing of it stays behind, however the process ends.
  // kErrNotSupported where the system or the folder's file system cannot
  // make such a file.
  uint32_t CreateUnnamed(TextView folder, uint32_t attributes = 0);

  // Gives the file of CreateUnnamed the name path where nothing stands
  // there yet, in one step, so that nothing made there meanwhile is
  // replaced: 0, kErrAlreadyExists, or the system error code. The stream
  // stays open.
  uint32_t Name(TextView path);

  // Opens an existing file for reading and writing, as CreateNew's file is
  // open (a temporary file of an earlier copy that goes on), its data kept.
  uint32_t OpenWrite(TextView path);

  // Sets the position to offset bytes from the beginning.
  uint32_t Seek(int64_t offset);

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
  // when progress stopped it. Where the system's copy has also given this
  // file the source's last-write time and attributes, CarriesSourceInfo()
  // tells so afterwards; the stream may then be closed already.
  uint32_t CopyFrom(FileStream& source, int64_t size, int64_t& done, const Progress& progress);

  // Whether the last CopyFrom gave this file the source's last-write time
  // and attributes along with its data: nothing is left to set.
  bool CarriesSourceInfo() const;
  // Whether the size the system tells for this open file may not be its
  // length: a kernel file (Linux's /sys reports 4096 for a few bytes, /proc
  // 0), which is then read to its end. Asks the system.
  bool SizeMayMislead() const;

  // The last-write time and the attribute word of the open file, from the
  // open handle itself: no second look-up by path. false when the system
  // cannot tell them.
  bool ReadInfo(FileTime& last_write, uint32_t& attributes);

  // Sets the last-write time alone, exactly as given (the last access stays
  // as it is); false when the file or its file system refuses it.
  bool SetLastWriteTime(const FileTime& last_write);

  // Sets the attribute word, as WriteAttributes does for a path; false on
  // failure.
  bool SetAttributes(uint32_t attributes);
  // Tells the stream that the mode of its file may have changed outside it
  // (an ACL given through its descriptor): SetAttributes then sets the mode
  // even where the file was made with it.
  void ModeMayHaveChanged();

  // The next data region at or after position: from data to end (where a
  // hole or the end of the file begins). kErrHandleEof where no data follow;
  // kErrNotSupported where the system cannot tell holes (the whole file is
  // then data).
  uint32_t NextData(int64_t position, int64_t& data, int64_t& end);

  // Sets the end of the file at size (a hole at the end stays a hole).
  uint32_t SetEnd(int64_t size);

  // Whether a copy through the program's own buffer carries everything a
  // small file holds: false on Windows, where a file with other data
  // streams or an encrypted state goes through the system's copy engine.
  static bool OwnCopyCarriesAll();

  // Closes the stream; answers the error of the close (a late write error).
  uint32_t Close();

  bool IsOpen() const;

  // The system's descriptor (POSIX) or handle (Windows) of the open file,
  // for the platform layer's own services on it (file_extras.h); -1 when
  // the stream is closed.
  intptr_t NativeHandle() const;

  // The owner and group of a file opened for reading, from the look its
  // open took; false where the system has no such owner (Windows).
  bool ReadOwner(uint32_t& owner, uint32_t& group) const;

  // How many names the file opened for reading has, and its identity (its
  // volume and index there), from the look its open took; false where the
  // system does not tell (Windows).
  bool ReadNames(uint64_t& volume, uint64_t& index, uint64_t& names) const;

 private:
  // The copy of a source with holes: only its data regions, the size set at
  // the end (sparse_copy.h). kErrNotSupported while nothing has moved.
  uint32_t CopySparse(FileStream& source, int64_t size, int64_t& done, const Progress& progress);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenda::platform
