// The file system of the process: the copy job's interface over the
// platform layer.
#include "app/file_copy.h"
#include "app/file_system.h"
#include "platform/attributes.h"
#include "platform/durable_writes.h"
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

// A search begun at once, so that a folder that cannot be read is told
// apart from one without a match.
class PlatformListing : public FileSystem::Listing {
 public:
  // 0, or the system error code of a folder that cannot be read.
  uint32_t Begin(TextView pattern, uint32_t filter) {
    // The first match is fetched here and parked in first_ until Next asks for it, since the
    // search answers and delivers in one call.
    found_ = search_.First(pattern, filter, first_);
    // Without a match the search's own error decides: 0 leaves a valid, empty listing, a nonzero
    // code makes List answer null.
    return found_ ? 0 : search_.Error();
  }
  bool Next(platform::SearchEntry& entry) override {
    // Also keeps search_ from being continued when it never had a match.
    if (!found_) return false;
    if (!taken_first_) {
      taken_first_ = true;
      // The parked entry is moved out, so it can be given only once; taken_first_ sends later
      // calls on to the search.
      entry = std::move(first_);
    } else if (!search_.Next(entry)) {
      return false;
    }
    return true;
  }

 private:
  platform::FileSearch search_;
  platform::SearchEntry first_;
  bool found_ = false;
  bool taken_first_ = false;
};

// Most methods hand straight on to the platform layer. Two members carry state from call to call:
// hard_links_ and prove_, which go into each staging of a file.
class PlatformFileSystem : public FileSystem {
 public:
  Status StatusOf(TextView path) override { return StatusFrom(platform::QueryPath(path)); }

  // Shared by StatusOf and EntryStatus, which differ only in the platform query they ask. A kind
  // that is neither folder nor file becomes kNone, while size, time and attributes are still
  // carried over.
  static Status StatusFrom(const platform::PathStatus& found) {
    Status status;
    status.kind = found.kind == platform::PathKind::kFolder ? Kind::kFolder
                  : found.kind == platform::PathKind::kFile ? Kind::kFile
                                                             : Kind::kNone;
    status.size = found.size;
    status.last_write = found.written;
    status.attributes = found.attributes;
    status.identity = found.identity;
    // A default identity counts as unknown. A caller that compares identities has to look at this
    // flag first, or two entries without one would seem to be the same file.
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

  TimeRange HeldTimes(TextView folder) override {
    const platform::TimeKeeping keeping = platform::TimeKeepingOf(folder);
    return TimeRange{keeping.earliest, keeping.latest};
  }

  bool CreateFolderTree(TextView path, bool& created, uint32_t& error) override {
    // The qualified name reaches the free function; unqualified it would find this member, which
    // takes references instead of pointers.
    return quenda::CreateFolderTree(path, &created, &error);
  }

  bool KeepsFoundFolder(TextView path) override { return platform::FoundFolderKeepsItsOwn(path); }

  bool WriteFolderAttributes(TextView path, uint32_t attributes, bool made) override {
    return platform::WriteFolderAttributes(path, attributes, made);
  }

  bool CarryFolderExtras(TextView source, TextView target) override {
    return platform::CarryFolderExtras(source, target);
  }

  std::vector<Text> RemoveLeftTempFiles(TextView folder) override { return platform::RemoveLeftTempFiles(folder); }
  std::vector<Text> RemoveListedTempFiles(TextView folder, const std::vector<Text>& names) override {
    return platform::RemoveLeftTempFiles(folder, names);
  }

  // Answers true only when the exact time was accepted and, where it is read back, also kept.
  // False does not mean that nothing was written: a replaced time may well be on the file.
  bool WriteLastWriteTime(TextView path, const platform::ExactTime& time) override {
    // A time the file system cannot hold becomes the nearest one it can,
    // and does not count as arrived.
    const platform::TimeKeeping keeping = platform::TimeKeepingOf(path);
    const bool holds = keeping.Holds(time.seconds);
    // A time out of range takes the seconds from HeldSeconds and 0 for the second part, which
    // belonged to the seconds given up.
    const platform::ExactTime held = holds ? time : platform::ExactTime{keeping.HeldSeconds(time.seconds), 0};
    // SetLastWriteTime answers 0 for success, the reverse of the bool given here.
    if (platform::SetLastWriteTime(path, held) != 0) return false;
    // Where the file system may not keep what it took, it is looked at.
    if (keeping.read_back &&
        !platform::HoldLastWriteTime(path, held, keeping.step_known ? keeping.step : platform::kCoarsestTimeStep)) {
      // The check is given the file system's step, or the coarsest step while the step is unknown,
      // so that ordinary rounding need not count as a loss.
      return false;
    }
    return holds;
  }

  // Null goes with a nonzero error and nothing else; a folder without a match gives a listing
  // whose first Next answers false.
  std::unique_ptr<Listing> List(TextView pattern, uint32_t filter, uint32_t& error) override {
    auto listing = std::make_unique<PlatformListing>();
    error = listing->Begin(pattern, filter);
    return error == 0 ? std::move(listing) : nullptr;
  }

  std::unique_ptr<Source> Open(TextView path, bool special, uint32_t& error) override {
    return OpenSourceFile(path, error, special);
  }

  StageResult Stage(Source& source, TextView target, CopyControl& control, std::unique_ptr<Staged>& staged,
                    uint32_t& error) override {
    // The null pointer is the one difference from StageKeeping, which passes a text to be filled.
    // Both use the same hard_links_, so files with several names are known across the two.
    return StageFile(source, target, control, staged, error, &hard_links_, nullptr, prove_);
  }

  StageResult StageKeeping(Source& source, TextView target, CopyControl& control, std::unique_ptr<Staged>& staged,
                           uint32_t& error, Text& kept) override {
    return StageFile(source, target, control, staged, error, &hard_links_, &kept, prove_);
  }

  PlaceResult Place(Staged& staged, TextView target, bool replaces, uint32_t& error) override {
    return PlaceFile(staged, target, replaces, error);
  }

  bool PlaceAhead(Staged& staged, TextView target) override { return PlaceFileAhead(staged, target); }

  // Settling needs the staged copy alone; taking it back also needs the target path.
  void PlacedAheadTurn(Staged& staged, TextView /*target*/) override { SettlePlacedFile(staged); }

  void TakeBackPlaced(Staged& staged, TextView target) override { TakeBackPlacedFile(staged, target); }
  // Read at each staging, so it affects copies staged afterwards. It is a plain bool and has to be
  // set before other threads begin to stage.
  void ProveCopies(bool on) override { prove_ = on; }
  ProofCounts Proofs() override { return ProofsOfTheRun(); }

  std::function<uint32_t()> Durability() override {
    // An empty function means nothing is pending, and the caller must test for it: calling an
    // empty std::function throws. The question is asked now, the writing out happens when the
    // function is called. It captures nothing, so it does not depend on this object's lifetime.
    if (!platform::DurableWritesPending()) return {};
    return [] { return platform::MakeWrittenDurable(); };
  }

 private:
  // The copies of the run's sources with several names.
  HardLinks hard_links_;
  bool prove_ = false;
};

}  // namespace

// Built on the first call and kept until the process ends. Every caller gets the same object, and
// with it the same hard links and the same prove_ setting.
FileSystem& RealFileSystem() {
  static PlatformFileSystem file_system;
  return file_system;
}

}  // namespace quenda
