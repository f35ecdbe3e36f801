// The temporary file that receives a copy's data beside its target, and
// takes the target's name only when it is complete. Every temporary file is
// removed when the process is ended from outside (Ctrl+C, Ctrl+Break, the
// console window closed, a terminating signal): it is in the process's
// cleanup registry before it can exist on disk, and once that cleanup has
// begun no thread can make another one. Its name is marked (TempNameMark)
// before anything stands there, and until it is placed or removed: no
// other run's cleanup takes it for left behind, whatever it is.
#pragma once

#include <cstdint>
#include <functional>

#include "common/text.h"
#include "platform/file_stream.h"
#include "platform/temp_claims.h"
#include "platform/temp_file_lock.h"

namespace quenda::platform {

class TempFile {
 public:
  TempFile();
  ~TempFile();  // Discard()
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates a new file ".quenda-<12 hex digits>.tmp" in folder (a folder
  // part: empty, or ending with "\" or a drive), open in stream (by
  // FileStream::CreateNew, with the attribute word the file is meant to
  // have). 0 or the system error code; once the process's cleanup has begun
  // it creates nothing and answers kErrRequestAborted.
  // The file's lock goes on the open file of stream (TempFileLock::HoldOpen):
  // no open of its own, which on a share costs a round trip each. The
  // system then releases the file only once it is placed or removed, before
  // its time is read back (a file system that stamps a file when it is
  // released has done so by then).
  uint32_t Create(TextView folder, FileStream& stream, uint32_t attributes = 0);

  // Creates a file without a name in folder, open in stream, where the
  // folder's file system can (TimeKeeping::unnamed_copies): it takes its
  // name in KeepNew or KeepReplacing as a named file does. Until then it is
  // no file of the folder's, so it needs no place in the cleanup and no
  // lock: it vanishes when its stream is closed, which must stay open until
  // the file is placed. kErrNotSupported where it cannot be made.
  uint32_t CreateUnnamed(TextView folder, FileStream& stream, uint32_t attributes = 0);

  // Whether the file has no name yet (CreateUnnamed).
  bool Unnamed() const { return unnamed_ != nullptr; }

  // The same for an entry that make creates at the path it is given (a
  // link, a pipe): make answers 0, kErrAlreadyExists or kErrFileExists when
  // the name is taken (another name is tried), or the system error code.
  uint32_t CreateEntry(TextView folder, const std::function<uint32_t(TextView path)>& make,
                       const FileStream* locked_by = nullptr);

  // Creates the kept copy of the given name (in its folder: the name of a
  // copy that may go on in a later run) as Create does, open to its owner
  // alone while it is kept (KeptCopyAttributes), and locked for this run
  // alone: kErrFileExists when something stands there, also when another
  // run has taken up the new file in the moment before its lock.
  uint32_t CreateAt(TextView path, FileStream& stream, uint32_t attributes = 0);

  // Takes up the kept copy at path, the temporary file of an earlier copy
  // that goes on, only where it is this run's own (OpenKeptCopy): it is
  // this one's from now on, open in stream for reading and writing, and
  // locked. kErrSharingViolation when another run holds or marks it,
  // kErrAccessDenied when it is no kept copy of this run's, kErrFileNotFound
  // when nothing stands there. What stands there is then left as it is.
  uint32_t TakeUp(TextView path, FileStream& stream);

  // Lets the file go without removing it (a copy that goes on later):
  // answers its path. Its stream must be closed first. A file without a
  // name has none to answer: it goes with its stream.
  Text Release();

  // The file's path; empty when there is none.
  const Text& Path() const;

  // The name the last creation that failed tried, other than a name found
  // taken; empty after a creation that worked. A share may have made the
  // file and lost only its answer: the name may stand there all the same.
  const Text& Attempted() const { return attempted_; }

  // Gives the file the name target only where nothing stands there, in one
  // step, so that a file made there meanwhile by anyone is never replaced:
  // 0, kErrAlreadyExists, or the system error code. On success the file is
  // no longer temporary.
  uint32_t KeepNew(TextView target);

  // KeepNew for a file placed ahead of its turn: its new name stays in the
  // cleanup, which removes it when the process is ended from outside, until
  // KeptAhead (its turn has come, or it was taken away again). Once the
  // cleanup has begun it places nothing and answers kErrRequestAborted.
  uint32_t KeepNewAhead(TextView target);
  void KeptAhead();

  // Puts the file in place of the file at target; the same answers.
  uint32_t KeepReplacing(TextView target);

  // Removes the file and forgets it. Its stream must be closed first:
  // Windows removes no open file. A file without a name is only forgotten:
  // its stream's close removes it.
  void Discard();

 private:
  // Forgets the file: it is no longer the cleanup's to remove.
  void Forget();
  // After the kept copy at path was made or taken up into stream (error 0)
  // or not: it is this one's, locked, or its mark goes. Answers error.
  uint32_t Opened(TextView path, FileStream& stream, uint32_t error);
  // Gives a file without a name a temporary name in its folder, as Create
  // would have made it.
  uint32_t GiveName();

  Text path_;
  Text attempted_;
  int slot_ = -1;
  int ahead_slot_ = -1;  // the name it was placed under ahead of its turn
  TempNameMark mark_;  // set before the entry is made, until it is placed or removed
  TempFileLock lock_;  // held from the file's creation until it is placed or removed
  // A file without a name: its stream, and the folder it is made in.
  FileStream* unnamed_ = nullptr;
  Text folder_;
};

}  // namespace quenda::platform
