// The file system of the process: the copy job's interface over the
// platform layer.
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "app/file_copy.h"
#include "app/file_system.h"
#include "platform/attributes.h"
#include "platform/entries.h"
#include "platform/file_placement.h"
#include "platform/folder_ancestry.h"
#include "platform/file_extras.h"
#include "platform/left_temp_files.h"
#include "platform/paths.h"
#include "platform/search.h"
#include "platform/time_keeping.h"
#include "system/folders.h"

namespace quenda {

namespace {

// The paths of entries listed as special (a link, a pipe, a socket, a
// device) and not yet opened: their copy looks at them and never opens
// them, so that no device is opened by a copy. Shared by the walk, which
// lists, and the workers, which open.
class SpecialPaths {
 public:
  void Add(Text path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (paths_.insert(std::move(path)).second) count_.fetch_add(1, std::memory_order_release);
  }
  // Whether path was listed as special; forgets it.
  bool Take(TextView path) {
    if (count_.load(std::memory_order_acquire) == 0) return false;  // the usual case: no lock
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = paths_.find(Text(path));
    if (found == paths_.end()) return false;
    paths_.erase(found);
    count_.fetch_sub(1, std::memory_order_release);
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<Text> paths_;
  std::atomic<size_t> count_{0};
};

// A search begun at once, so that a folder that cannot be read is told
// apart from one without a match.
class PlatformListing : public FileSystem::Listing {
 public:
  PlatformListing(TextView pattern, SpecialPaths& special)
      : folder_(pattern.substr(0, pattern.rfind(u'\\') + 1)), special_(special) {}
  // 0, or the system error code of a folder that cannot be read.
  uint32_t Begin(TextView pattern, uint32_t filter) {
    found_ = search_.First(pattern, filter, first_);
    return found_ ? 0 : search_.Error();
  }
  bool Next(platform::SearchEntry& entry) override {
    if (!found_) return false;
    if (!taken_first_) {
      taken_first_ = true;
      entry = std::move(first_);
    } else if (!search_.Next(entry)) {
      return false;
    }
    if ((entry.attributes & platform::kAttrSpecial) != 0) special_.Add(folder_ + entry.name);
    return true;
  }

 private:
  const Text folder_;
  SpecialPaths& special_;
  platform::FileSearch search_;
  platform::SearchEntry first_;
  bool found_ = false;
  bool taken_first_ = false;
};

class PlatformFileSystem : public FileSystem {
 public:
  Status StatusOf(TextView path) override { return StatusFrom(platform::QueryPath(path)); }

  static Status StatusFrom(const platform::PathStatus& found) {
    Status status;
    status.kind = found.kind == platform::PathKind::kFolder ? Kind::kFolder
                  : found.kind == platform::PathKind::kFile ? Kind::kFile
                                                             : Kind::kNone;
    status.size = found.size;
    status.last_write = found.written;
    status.attributes = found.attributes;
    status.identity = found.identity;
    status.identity_known = found.kind != platform::PathKind::kNone && found.identity != platform::FileIdentity{};
    return status;
  }

  Status EntryStatus(TextView path) override { return StatusFrom(platform::QueryEntry(path)); }

  bool SamePath(TextView a, TextView b) override { return platform::SamePath(a, b); }

  bool IgnoresLetterCase(TextView folder) override { return platform::IgnoresLetterCase(folder); }

  bool LiesWithin(TextView folder, const platform::FileIdentity& ancestor,
                  const platform::FileIdentity& stop) override {
    return platform::FolderLiesWithin(folder, ancestor, stop);
  }

  int64_t TimeStep(TextView folder) override { return platform::TimeKeepingOf(folder).step; }

  bool CreateFolderTree(TextView path, bool& created, uint32_t& error) override {
    return quenda::CreateFolderTree(path, &created, &error);
  }

  bool KeepsFoundFolders() override { return platform::FoundFoldersKeepTheirOwn(); }

  bool WriteFolderAttributes(TextView path, uint32_t attributes, bool made) override {
    return platform::WriteFolderAttributes(path, attributes, made);
  }

  bool CarryFolderExtras(TextView source, TextView target) override {
    return platform::CarryFolderExtras(source, target);
  }

  std::vector<Text> RemoveLeftTempFiles(TextView folder) override { return platform::RemoveLeftTempFiles(folder); }

  bool WriteLastWriteTime(TextView path, const platform::ExactTime& time) override {
    if (platform::SetLastWriteTime(path, time) != 0) return false;
    // Where the file system may not keep what it took, it is looked at.
    const platform::TimeKeeping keeping = platform::TimeKeepingOf(path);
    if (!keeping.read_back) return true;
    return platform::HoldLastWriteTime(path, time, keeping.step_known ? keeping.step : platform::kCoarsestTimeStep);
  }

  std::unique_ptr<Listing> List(TextView pattern, uint32_t filter, uint32_t& error) override {
    auto listing = std::make_unique<PlatformListing>(pattern, special_);
    error = listing->Begin(pattern, filter);
    return error == 0 ? std::move(listing) : nullptr;
  }

  std::unique_ptr<Source> Open(TextView path, uint32_t& error) override {
    return OpenSourceFile(path, error, special_.Take(path));
  }

  StageResult Stage(Source& source, TextView target, CopyControl& control, std::unique_ptr<Staged>& staged,
                    uint32_t& error) override {
    return StageFile(source, target, control, staged, error, &hard_links_);
  }

  StageResult StageKeeping(Source& source, TextView target, CopyControl& control, std::unique_ptr<Staged>& staged,
                           uint32_t& error, Text& kept) override {
    return StageFile(source, target, control, staged, error, &hard_links_, &kept);
  }

  PlaceResult Place(Staged& staged, TextView target, bool replaces, uint32_t& error) override {
    return PlaceFile(staged, target, replaces, error);
  }

 private:
  SpecialPaths special_;
  // The copies of the run's sources with several names.
  HardLinks hard_links_;
};

}  // namespace

FileSystem& RealFileSystem() {
  static PlatformFileSystem file_system;
  return file_system;
}

}  // namespace quenda
