#include "app/share_waiting_file_system.h"

#include <chrono>
#include <thread>

#include "common/temp_name.h"
#include "platform/entries.h"
#include "platform/file_placement.h"
#include "system/path_parts.h"

namespace quenda {

namespace {

// The source of a copy as the waits need it: opened anew after a wait,
// since a handle on a share that reconnected is stale, as what the listing
// showed it to be.
class WaitingSource : public FileSystem::Source {
 public:
  WaitingSource(std::unique_ptr<FileSystem::Source> opened, TextView path, bool special)
      : opened_(std::move(opened)), path_(path), special_(special) {}
  int64_t Size() const override { return opened_->Size(); }
  std::unique_ptr<FileSystem::Source> opened_;
  const Text path_;
  const bool special_;
};

// A wait that nothing but the end of the run stops: the open of a source,
// before its copy has a stop of its own to look at.
const std::atomic<bool> kNoStop{false};

// How often, in milliseconds, the job's thread is polled while a placement
// waits for the share.
constexpr int kPlacingPollMs = 100;

}  // namespace

ShareWaitingFileSystem::ShareWaitingFileSystem(FileSystem& inner, ShareGate& gate, Classifier classify, Prober probe)
    : inner_(inner), gate_(gate), classify_(std::move(classify)), probe_(std::move(probe)) {}

uint32_t ShareWaitingFileSystem::LookAtFolder(TextView folder) { return platform::QueryPath(folder).error; }

platform::PassingError ShareWaitingFileSystem::Classify(uint32_t error, TextView source, TextView target) const {
  const platform::PassingError at_target = classify_(error, target);
  if (at_target == platform::PassingError::kShareGone) return at_target;
  const platform::PassingError at_source = classify_(error, source);
  return at_source != platform::PassingError::kNone ? at_source : at_target;
}

std::unique_ptr<FileSystem::Source> ShareWaitingFileSystem::OpenWaiting(TextView path, bool special,
                                                                        const std::atomic<bool>& stop, uint32_t& error) {
  int held_tries = 0;
  int64_t held_since = 0;
  for (;;) {
    std::unique_ptr<Source> opened = inner_.Open(path, special, error);
    if (opened) {
      gate_.FileHeldEnds(held_tries, held_since);
      return opened;
    }
    ShareGate::Verdict verdict = ShareGate::Verdict::kGiveUp;
    switch (classify_(error, path)) {
      case platform::PassingError::kNone:
        return nullptr;
      case platform::PassingError::kFileHeld:
        verdict = gate_.FileHeld(stop, error, held_tries, held_since, path);
        break;
      case platform::PassingError::kShareGone:
        verdict = gate_.ShareLost(stop, error);
        break;
    }
    switch (verdict) {
      case ShareGate::Verdict::kGoOn:
        continue;
      case ShareGate::Verdict::kGivenUp:
        error = kErrSourceGone;
        return nullptr;
      case ShareGate::Verdict::kStopped:
        // The run ends while the source is away: the file fails as it is.
      case ShareGate::Verdict::kGiveUp:
        return nullptr;
    }
  }
}

std::unique_ptr<FileSystem::Source> ShareWaitingFileSystem::Open(TextView path, bool special, uint32_t& error) {
  // No copy begins while the share is away: it would only fail.
  gate_.BeforeCopy(kNoStop);
  std::unique_ptr<Source> opened = OpenWaiting(path, special, kNoStop, error);
  if (!opened) return nullptr;
  return std::make_unique<WaitingSource>(std::move(opened), path, special);
}

FileSystem::StageResult ShareWaitingFileSystem::Stage(Source& source, TextView target, CopyControl& control,
                                                      std::unique_ptr<Staged>& staged, uint32_t& error) {
  auto& waiting = static_cast<WaitingSource&>(source);
  int held_tries = 0;
  int64_t held_since = 0;
  // The temporary file a try left for the next one; when there is none, it
  // goes, but for the one of a large file a later run may take up.
  Text kept;
  struct DropKept {
    Text& kept;
    ~DropKept() {
      if (!kept.empty() && !MayBeTakenUp(FileNamePart(kept))) platform::RemoveFile(kept);
    }
  } drop{kept};
  for (;;) {
    const uint64_t losses = gate_.Losses();
    const StageResult result = inner_.StageKeeping(*waiting.opened_, target, control, staged, error, kept);
    if (result == StageResult::kStopped) return result;
    platform::PassingError passing = platform::PassingError::kNone;
    if (result == StageResult::kFailed) {
      passing = Classify(error, waiting.path_, target);
    } else if (LostWithShare(*staged, target, error)) {
      // The copy is made again; its temporary file is not removed while the
      // share is away (it could not be): the next try takes it up.
      passing = platform::PassingError::kShareGone;
      kept = staged->KeepForRetry();
      staged.reset();
    }
    if (passing == platform::PassingError::kNone) {
      // The target has answered: the share is back for every copy (unless
      // it went away after this try began).
      gate_.Answered(losses);
      gate_.FileHeldEnds(held_tries, held_since);
      return result;
    }
    ShareGate::Verdict verdict = passing == platform::PassingError::kFileHeld
                                     ? gate_.FileHeld(control.stop, error, held_tries, held_since, waiting.path_)
                                     : gate_.ShareLost(control.stop, error);
    if (verdict == ShareGate::Verdict::kGoOn) {
      // From the start of a source opened anew.
      std::unique_ptr<Source> reopened = OpenWaiting(waiting.path_, waiting.special_, control.stop, error);
      if (reopened) {
        waiting.opened_ = std::move(reopened);
        control.done.store(0, std::memory_order_relaxed);
        continue;
      }
      verdict = error == kErrSourceGone ? ShareGate::Verdict::kGivenUp
                : control.stop.load()   ? ShareGate::Verdict::kStopped
                                        : ShareGate::Verdict::kGiveUp;
      if (verdict == ShareGate::Verdict::kGivenUp) return StageResult::kFailed;
    }
    switch (verdict) {
      case ShareGate::Verdict::kStopped:
        return StageResult::kStopped;
      case ShareGate::Verdict::kGivenUp:
        // Which side is away: a target folder that still answers tells it
        // is the source.
        error = inner_.StatusOf(FolderPart(target)).kind == Kind::kFolder ? kErrSourceGone : kErrTargetGone;
        return StageResult::kFailed;
      case ShareGate::Verdict::kGiveUp:
      case ShareGate::Verdict::kGoOn:
        return StageResult::kFailed;
    }
  }
}

bool ShareWaitingFileSystem::LostWithShare(const Staged& staged, TextView target, uint32_t& error) const {
  // The time and the attributes tell no error of their own: one that did
  // not arrive while the target's folder does not answer was lost with the
  // share.
  if (staged.TimeCarried() && staged.AttributesCarried()) return false;
  const uint32_t look = probe_(FolderPart(target));
  if (look == 0 || classify_(look, target) != platform::PassingError::kShareGone) return false;
  error = look;
  return true;
}

ShareGate::Verdict ShareWaitingFileSystem::WaitWhilePlacing(platform::PassingError passing, uint32_t error,
                                                             int& held_tries, int64_t& held_since, TextView target) {
  std::atomic<bool> stop{false};
  const auto wait = [&] {
    return passing == platform::PassingError::kFileHeld ? gate_.FileHeld(stop, error, held_tries, held_since, target)
                                                        : gate_.ShareLost(stop, error);
  };
  if (!placing_poll_) return wait();
  // The job's thread shows the wait and hears Escape meanwhile: the wait
  // itself goes on beside it, and ends when the poll asks for it.
  ShareGate::Verdict verdict = ShareGate::Verdict::kStopped;
  std::atomic<bool> over{false};
  std::thread waiter([&] {
    verdict = wait();
    over.store(true);
  });
  while (!over.load()) {
    if (!stop.load() && placing_poll_()) stop.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(kPlacingPollMs));
  }
  waiter.join();
  return verdict;
}

FileSystem::PlaceResult ShareWaitingFileSystem::Place(Staged& staged, TextView target, bool replaces,
                                                      uint32_t& error) {
  return PlaceFrom(staged, target, replaces, error, /*placed=*/false);
}

bool ShareWaitingFileSystem::PlaceAhead(Staged& staged, TextView target) {
  if (gate_.Troubled()) return false;
  const uint64_t losses = gate_.Losses();
  if (!inner_.PlaceAhead(staged, target)) return false;
  gate_.Answered(losses);
  return true;
}

void ShareWaitingFileSystem::PlacedAheadTurn(Staged& staged, TextView target) {
  inner_.PlacedAheadTurn(staged, target);
  if (staged.TimeCarried() && staged.AttributesCarried()) return;
  uint32_t error = 0;
  PlaceFrom(staged, target, /*replaces=*/false, error, /*placed=*/true);
}

FileSystem::PlaceResult ShareWaitingFileSystem::PlaceFrom(Staged& staged, TextView target, bool replaces,
                                                          uint32_t& error, bool placed) {
  int held_tries = 0;
  int64_t held_since = 0;
  // A copy placed already is looked at as it is first: only what was lost
  // with the share is looked at again once it is back.
  bool look_again = false;
  for (;;) {
    PlaceResult result = PlaceResult::kPlaced;
    platform::PassingError passing = platform::PassingError::kNone;
    const uint64_t losses = gate_.Losses();
    if (!placed) {
      result = inner_.Place(staged, target, replaces, error);
      if (result == PlaceResult::kFailed) passing = classify_(error, target);
      placed = result == PlaceResult::kPlaced;
    } else if (look_again) {
      // Placed before the share went away: looked at again now it is back.
      staged.LookAgain(target);
    }
    look_again = true;
    // A look at the time and attributes lost with the share is taken again
    // once it is back.
    if (placed && LostWithShare(staged, target, error)) passing = platform::PassingError::kShareGone;
    if (passing == platform::PassingError::kNone) {
      gate_.Answered(losses);
      gate_.FileHeldEnds(held_tries, held_since);
      return result;
    }
    // The staged file stays where it is, in the target's folder, until the
    // share answers again.
    switch (WaitWhilePlacing(passing, error, held_tries, held_since, target)) {
      case ShareGate::Verdict::kGoOn:
        continue;
      case ShareGate::Verdict::kGivenUp:
        if (placed) return PlaceResult::kPlaced;
        error = kErrTargetGone;
        return PlaceResult::kFailed;
      case ShareGate::Verdict::kStopped:
      case ShareGate::Verdict::kGiveUp:
        return placed ? PlaceResult::kPlaced : PlaceResult::kFailed;
    }
  }
}

}  // namespace quenda
