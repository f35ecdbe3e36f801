// The copy job's way to the files. The job sees the disk only through this
// small interface: the real file system over the platform layer in the
// program, an in-memory one in the unit tests. It answers what stands where,
// lists folders, and copies a file in two steps: its data, time and
// attributes into a temporary file beside the target (staged), which is then
// placed under the target's name, as a new file or in place of one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "app/share_wait.h"
#include "common/text.h"
#include "platform/entries.h"
#include "platform/search.h"

namespace quenda {

// Files from this size on show their progress on a console, are followed
// within the system's copy and stop within it when the user cancels the run.
constexpr int64_t kProgressFileSize = int64_t{16} << 20;

// What a copy under way shares with the job, while it runs on a worker
// thread.
struct CopyControl {
  // Set by the job: the copy stops between its steps and answers kStopped.
  std::atomic<bool> stop{false};
  // Set by the runner once the data move to a target whose name is settled
  // (tested by the job, or looked at by a large file): its line may begin.
  std::atomic<bool> begun{false};
  // Set by the copy: the size of the source (-1 until it is known) and the
  // bytes moved so far.
  std::atomic<int64_t> size{-1};
  std::atomic<int64_t> done{0};
  // Set by the job: the copy may put itself under its name once staged
  // (FileSystem::PlaceAhead); cleared by the job to have it placed in its
  // turn instead.
  std::atomic<bool> place_ahead{false};
  // Set by a runner that copies on the job's own thread, which meanwhile
  // hears nothing: a request from outside to end the run (Ctrl+C) stops a
  // large file within its copy, as the job stops one when it hears it.
  bool (*end_requested)() = nullptr;
};

// Whether a copy of size bytes is to stop between its steps now.
inline bool CopyStops(const CopyControl& control, int64_t size) {
  if (control.stop.load(std::memory_order_relaxed)) return true;
  return size >= kProgressFileSize && control.end_requested != nullptr && control.end_requested();
}

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  enum class Kind { kNone, kFile, kFolder };
  // What stands at a path, links followed. kind kNone: nothing, or nothing
  // that can be told; a file that another process holds locked is a file.
  // identity_known: whether identity tells the object.
  struct Status {
    Kind kind = Kind::kNone;
    int64_t size = 0;
    platform::ExactTime last_write;
    uint32_t attributes = platform::kInvalidAttributes;
    platform::FileIdentity identity;
    bool identity_known = false;
  };
  virtual Status StatusOf(TextView path) = 0;

  // What stands at a path as a name, for the name collisions and /D: a
  // symbolic link there is itself a file (its own time and size), whatever
  // it leads to, so that a copy replaces the link and never writes through
  // it. Where a file system has no such links, StatusOf.
  virtual Status EntryStatus(TextView path) { return StatusOf(path); }

  // Whether two path texts name the same entry by the file system's rule of
  // letter case.
  virtual bool SamePath(TextView a, TextView b) = 0;

  // Whether the names in an existing folder are compared without letter
  // case there (a FAT stick, a Windows share): "A.txt" and "a.txt" are then
  // one file. Asks the file system.
  virtual bool IgnoresLetterCase(TextView folder) = 0;

  // Whether folder is the folder of identity ancestor or lies below it,
  // going up from where it truly lies (links on the way followed) until
  // ancestor, stop or the top is met.
  virtual bool LiesWithin(TextView folder, const platform::FileIdentity& ancestor,
                          const platform::FileIdentity& stop) = 0;

  // The step, in nanoseconds, of the last-write times the file system of
  // folder keeps (FAT 2 s, exFAT 10 ms, NTFS and shares 100 ns, the Linux
  // file systems 1 ns); 1 where it cannot tell. Asks the file system once
  // per folder.
  virtual int64_t TimeStep(TextView folder) = 0;

  // The earliest and latest last-write times, in seconds since 1970, that
  // the file system of folder holds (FAT and exFAT 1980 to 2107); a time
  // outside is held as the nearest one inside. Found with the step.
  struct TimeRange {
    int64_t earliest = std::numeric_limits<int64_t>::min();
    int64_t latest = std::numeric_limits<int64_t>::max();
  };
  virtual TimeRange HeldTimes(TextView folder) {
    (void)folder;
    return {};
  }

  // Creates a folder and every missing one above it; true when it exists
  // afterwards. created tells whether this call made the folder itself,
  // error the system error code when it could not be made.
  virtual bool CreateFolderTree(TextView path, bool& created, uint32_t& error) = 0;

  // Whether a folder below the target folder that the run did not make
  // keeps its own time and attributes (on POSIX one of another user's, a
  // shared folder), instead of ending as its source folder's.
  virtual bool KeepsFoundFolder(TextView path) = 0;

  // Removes from folder the temporary files of this program that a killed
  // run left behind (no running copy holds them); answers their paths.
  virtual std::vector<Text> RemoveLeftTempFiles(TextView /*folder*/) { return {}; }
  // The same, of the names given, which a listing of folder found (those of
  // this program's temporary files): the folder is not listed again.
  virtual std::vector<Text> RemoveListedTempFiles(TextView folder, const std::vector<Text>& names) {
    (void)names;
    return RemoveLeftTempFiles(folder);
  }

  // Gives a target folder its source folder's attributes as far as the
  // target holds them; made: the run made the folder. Where attributes are
  // permissions (POSIX modes), a folder the run did not make keeps its own.
  // false when the folder refused what its file system can hold.
  virtual bool WriteFolderAttributes(TextView path, uint32_t attributes, bool made) = 0;

  // Gives the target folder the owner, group and extended attributes of the
  // source folder, as a copied file gets them; false when one was refused.
  virtual bool CarryFolderExtras(TextView source, TextView target) {
    (void)source;
    (void)target;
    return true;
  }

  // Sets the last-write time of a folder; false on failure, also where the
  // file system did not keep it.
  virtual bool WriteLastWriteTime(TextView path, const platform::ExactTime& time) = 0;

  // The entries of one folder that match a pattern (folder plus mask) and an
  // attribute filter, in the file system's order. nullptr, with the system
  // error code in error, when the folder cannot be read (a folder that is
  // there and holds no match lists nothing).
  class Listing {
   public:
    virtual ~Listing() = default;
    // The next entry; false at the end.
    virtual bool Next(platform::SearchEntry& entry) = 0;
  };
  virtual std::unique_ptr<Listing> List(TextView pattern, uint32_t filter, uint32_t& error) = 0;

  // A source file opened for its copy.
  class Source {
   public:
    virtual ~Source() = default;
    // Its size in bytes when it was opened.
    virtual int64_t Size() const = 0;
  };
  // nullptr, with the system error code in error, when the source cannot be
  // opened for reading. special: the walk's listing showed a link, a pipe, a
  // socket or a device there (platform::kAttrSpecial), which is looked at to
  // be made anew and never opened, also when its copy is tried again.
  virtual std::unique_ptr<Source> Open(TextView path, bool special, uint32_t& error) = 0;

  // A copy's data, time and attributes in a temporary file beside its
  // target, not yet under the target's name. Removed when destroyed unless
  // placed.
  class Staged {
   public:
    virtual ~Staged() = default;
    // Whether the last-write time, and the attributes, arrived with the data.
    virtual bool TimeCarried() const = 0;
    virtual bool AttributesCarried() const = 0;
    // Once placed, on a file system that may lose them on the way: looks
    // again whether the file holds its time and attributes (after a share
    // that went away while it was looked at has come back).
    virtual void LookAgain(TextView target) { (void)target; }
    // Lets its temporary file go without removing it, for another try to
    // take up (a share away while it would be removed); answers its path,
    // empty where there is none to keep.
    virtual Text KeepForRetry() { return {}; }
  };
  enum class StageResult { kStaged, kFailed, kStopped };
  // Copies the open source into a new temporary file in target's folder,
  // with progress and stop through control; staged holds it on kStaged,
  // error the system error code on kFailed. No console. Safe on several
  // threads at once for different targets.
  virtual StageResult Stage(Source& source, TextView target, CopyControl& control, std::unique_ptr<Staged>& staged,
                            uint32_t& error) = 0;

  // Stage, for a copy that may be tried again: kept names the temporary
  // file an earlier try left (empty: none), which this one goes on from,
  // and is set to the one this try leaves when it fails because a share
  // went away. One that keeps nothing stages anew.
  virtual StageResult StageKeeping(Source& source, TextView target, CopyControl& control,
                                   std::unique_ptr<Staged>& staged, uint32_t& error, Text& kept) {
    kept.clear();
    return Stage(source, target, control, staged, error);
  }

  enum class PlaceResult { kPlaced, kNameTaken, kFailed };
  // Puts a staged file under the name target. Without replaces only where
  // nothing stands at that name at that moment (kNameTaken otherwise, the
  // staged file kept for another try); with replaces in place of the file
  // there. On kPlaced the staged file is used up; on kFailed error holds
  // the system error code.
  virtual PlaceResult Place(Staged& staged, TextView target, bool replaces, uint32_t& error) = 0;

  // Puts a staged copy under its name ahead of its turn, on the thread that
  // copied it, as a new file only: where nothing stands at that name and
  // nothing has to be waited for. false leaves it staged as it was, to be
  // placed in its turn (Place), which then meets whatever stood in the way.
  // Safe on several threads at once for different targets.
  virtual bool PlaceAhead(Staged& staged, TextView target) {
    (void)staged;
    (void)target;
    return false;
  }
  // The turn of a copy placed ahead has come: on a file system that may have
  // lost its time or attributes meanwhile (a share that went away), they
  // are looked at again, as after Place.
  virtual void PlacedAheadTurn(Staged& staged, TextView target) {
    (void)staged;
    (void)target;
  }
  // Takes a copy placed ahead away from its name again (the run ended
  // before its turn), where the name still holds that copy; what stands
  // there otherwise is left alone.
  virtual void TakeBackPlaced(Staged& staged, TextView target) {
    (void)staged;
    (void)target;
  }
  // With on, every copy is proven (/P): its source hashed as it is copied,
  // the copy read back from the target once its data are on the disk (past
  // the system's cache) and compared before it takes its name; one that
  // differs is copied once more, and fails (kErrProofFailed) when it
  // differs again. ProofCounts tells how many were read back, and how many
  // of them differed at least once.
  virtual void ProveCopies(bool on) { (void)on; }
  struct ProofCounts {
    int32_t proven = 0;
    int32_t differed = 0;
  };
  virtual ProofCounts Proofs() { return {}; }

  // The way to make everything the run placed durable on every target file
  // system it wrote to: once the call has returned, the data, names and
  // times are on the disk. It answers 0, or the system error code of a sync
  // that failed (then or during the run). Empty when nothing waits. The
  // call runs on a thread of its own while the job's thread waits, and may
  // outlive the file system (the user may give up waiting for it).
  virtual std::function<uint32_t()> Durability() { return {}; }

  // A file system whose copies wait on a share that went away (see
  // share_wait.h) tells how long the wait under way has lasted (and writes
  // the lines its copies said of their waits), and ends every wait when the
  // run ends. Others never wait.
  virtual ShareWaitShown ShareWait() { return {}; }
  virtual void EndShareWaits() {}
  // While a placement on the job's thread waits for a share, poll is called
  // there a few times a second (to show the wait and hear Escape); true
  // from it ends the wait. An empty poll: nothing is called.
  virtual void WhilePlacingWaits(std::function<bool()> poll) { (void)poll; }
};

// The file system of the process, over the platform layer.
FileSystem& RealFileSystem();

}  // namespace quenda
