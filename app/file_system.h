// The copy job's way to the files. The job sees the disk only through this
// small interface: the real file system over the platform layer in the
// program, an in-memory one in the unit tests. It answers what stands where,
// lists folders, and copies a file in two steps: its data, time and
// attributes into a temporary file beside the target (staged), which is then
// placed under the target's name, as a new file or in place of one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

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
};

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

  // Whether two path texts name the same entry by the file system's rule of
  // letter case.
  virtual bool SamePath(TextView a, TextView b) = 0;

  // Whether the names in an existing folder are compared without letter
  // case there (a FAT stick, a Windows share): "A.txt" and "a.txt" are then
  // one file. Asks the file system.
  virtual bool IgnoresLetterCase(TextView folder) = 0;

  // Creates a folder and every missing one above it; true when it exists
  // afterwards. created tells whether this call made the folder itself,
  // error the system error code when it could not be made.
  virtual bool CreateFolderTree(TextView path, bool& created, uint32_t& error) = 0;

  // Removes from folder the temporary files of this program that a killed
  // run left behind (no running copy holds them); answers their paths.
  virtual std::vector<Text> RemoveLeftTempFiles(TextView /*folder*/) { return {}; }

  // false on failure.
  virtual bool WriteAttributes(TextView path, uint32_t attributes) = 0;

  // Sets the last-write time of a folder; false on failure.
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
  // opened for reading.
  virtual std::unique_ptr<Source> Open(TextView path, uint32_t& error) = 0;

  // A copy's data, time and attributes in a temporary file beside its
  // target, not yet under the target's name. Removed when destroyed unless
  // placed.
  class Staged {
   public:
    virtual ~Staged() = default;
    // Whether the last-write time, and the attributes, arrived with the data.
    virtual bool TimeCarried() const = 0;
    virtual bool AttributesCarried() const = 0;
  };
  enum class StageResult { kStaged, kFailed, kStopped };
  // Copies the open source into a new temporary file in target's folder,
  // with progress and stop through control; staged holds it on kStaged,
  // error the system error code on kFailed. No console. Safe on several
  // threads at once for different targets.
  virtual StageResult Stage(Source& source, TextView target, CopyControl& control, std::unique_ptr<Staged>& staged,
                            uint32_t& error) = 0;

  enum class PlaceResult { kPlaced, kNameTaken, kFailed };
  // Puts a staged file under the name target. Without replaces only where
  // nothing stands at that name at that moment (kNameTaken otherwise, the
  // staged file kept for another try); with replaces in place of the file
  // there. On kPlaced the staged file is used up; on kFailed error holds
  // the system error code.
  virtual PlaceResult Place(Staged& staged, TextView target, bool replaces, uint32_t& error) = 0;
};

// The file system of the process, over the platform layer.
FileSystem& RealFileSystem();

}  // namespace quenda
