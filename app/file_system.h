// The copy job's way to the files. The job sees the disk only through this
// small interface: the real file system over the platform layer in the
// program, an in-memory one in the unit tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "app/file_outcome.h"
#include "common/text.h"
#include "platform/entries.h"
#include "platform/search.h"

namespace quenda {

// Files from this size on are large: their data are not moved side by side
// with another large file's, since on one disk that only slows both down.
constexpr int64_t kLargeFileSize = int64_t{4} << 20;

// Files from this size on show their progress on a console and stop within
// their copy when the user cancels the run.
constexpr int64_t kProgressFileSize = int64_t{16} << 20;

// The one way for the data of large files: while one large file's data
// move, no other large file's do.
class LargeFileLane {
 public:
  virtual ~LargeFileLane() = default;
  // Takes the lane when it is free; false when another copy holds it.
  virtual bool TryEnter() = 0;
  virtual void Leave() = 0;
};

// What a copy under way shares with the rest of the program, while it runs
// on a worker thread.
struct CopyControl {
  // Taken while the data of a large file move; none: no such rule.
  LargeFileLane* large_file_lane = nullptr;
  // Set by the program: the copy stops between its steps and ends as
  // cancelled.
  std::atomic<bool> stop{false};
  // Set by the runner when a worker has begun the copy.
  std::atomic<bool> begun{false};
  // Whether the copy's target is settled, so that its line may begin while
  // it runs: true for a target tested before the copy; for one not tested,
  // set by the copy of a large file once it has looked that no file stands
  // there (a small one is settled only when it is placed).
  std::atomic<bool> settled{true};
  // Set by the copy: the size of the source (-1 until it is known) and the
  // bytes moved so far.
  std::atomic<int64_t> size{-1};
  std::atomic<int64_t> done{0};
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  enum class Kind { kNone, kFile, kFolder };
  // What stands at a path, links followed; a file that another process holds
  // locked counts as a file.
  virtual Kind KindAt(TextView path) = 0;

  // Whether two path texts name the same entry by the file system's rule of
  // letter case.
  virtual bool SamePath(TextView a, TextView b) = 0;

  // Identity of the object a path leads to; false when it cannot be told.
  virtual bool GetIdentity(TextView path, platform::FileIdentity& identity) = 0;

  // Creates a folder and every missing one above it; true when it exists
  // afterwards. created tells whether this call made the folder itself.
  virtual bool CreateFolderTree(TextView path, bool& created) = 0;

  // Attributes, links followed; platform::kInvalidAttributes on failure.
  virtual uint32_t ReadAttributes(TextView path) = 0;
  // false on failure.
  virtual bool WriteAttributes(TextView path, uint32_t attributes) = 0;

  // Hands each entry of a search (folder plus mask, attribute filter) to
  // visit, in the file system's order, until visit answers false. A folder
  // that cannot be read delivers nothing.
  using Visitor = std::function<bool(const platform::SearchEntry&)>;
  virtual void Search(TextView pattern, uint32_t filter, const Visitor& visit) = 0;

  // Copies a file's data, last-write time and attributes to target, which
  // appears complete or not at all. With replaces it takes the place of the
  // file known to stand there; without, it is placed only where nothing
  // stands, and kTargetExists answers when something does (a large file
  // looks before its data are copied, so that none is copied in vain).
  // Answers kCopied, kNotCarried, kDataFailed, kTargetExists, kCancelled
  // when control.stop ended it (the target then as it was), or kLaneTaken
  // when a large file found control.large_file_lane held: nothing is done
  // then, and the copy is to be made again later. No console. Safe to call
  // on several threads at once for different targets.
  virtual FileOutcome CopyFile(TextView source, TextView target, bool replaces, CopyControl& control) = 0;
};

// The file system of the process, over the platform layer.
FileSystem& RealFileSystem();

}  // namespace quenda
