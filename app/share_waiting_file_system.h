// A file system whose copies wait on a share that went away: every call of
// another goes through unchanged, but a copy (its source's open and its
// staging) that meets an error saying the share is away is tried again as
// the run's share gate says, and no copy begins while the share is away.
#pragma once

#include <functional>

#include "app/file_system.h"
#include "app/share_wait.h"
#include "platform/share_errors.h"

namespace quenda {

class ShareWaitingFileSystem : public FileSystem {
 public:
  using Classifier = std::function<platform::PassingError(uint32_t error, TextView path)>;
  // The system error code of a look at a folder, 0 when it answers.
  using Prober = std::function<uint32_t(TextView folder)>;
  ShareWaitingFileSystem(FileSystem& inner, ShareGate& gate, Classifier classify = platform::ClassifyPassingError,
                         Prober probe = LookAtFolder);
  static uint32_t LookAtFolder(TextView folder);

  Status StatusOf(TextView path) override { return inner_.StatusOf(path); }
  Status EntryStatus(TextView path) override { return inner_.EntryStatus(path); }
  bool SamePath(TextView a, TextView b) override { return inner_.SamePath(a, b); }
  bool IgnoresLetterCase(TextView folder) override { return inner_.IgnoresLetterCase(folder); }
  bool LiesWithin(TextView folder, const platform::FileIdentity& ancestor,
                  const platform::FileIdentity& boundary) override {
    return inner_.LiesWithin(folder, ancestor, boundary);
  }
  int64_t TimeStep(TextView folder) override { return inner_.TimeStep(folder); }
  TimeRange HeldTimes(TextView folder) override { return inner_.HeldTimes(folder); }
  bool CreateFolderTree(TextView path, bool& created, uint32_t& error) override {
    return inner_.CreateFolderTree(path, created, error);
  }
  bool KeepsFoundFolder(TextView path) override { return inner_.KeepsFoundFolder(path); }
  std::vector<Text> RemoveLeftTempFiles(TextView folder) override { return inner_.RemoveLeftTempFiles(folder); }
  std::vector<Text> RemoveListedTempFiles(TextView folder, const std::vector<Text>& names) override {
    return inner_.RemoveListedTempFiles(folder, names);
  }
  bool WriteFolderAttributes(TextView path, uint32_t attributes, bool made) override {
    return inner_.WriteFolderAttributes(path, attributes, made);
  }
  bool CarryFolderExtras(TextView source, TextView target) override {
    return inner_.CarryFolderExtras(source, target);
  }
  bool WriteLastWriteTime(TextView path, const platform::ExactTime& time) override {
    return inner_.WriteLastWriteTime(path, time);
  }
  std::unique_ptr<Listing> List(TextView pattern, uint32_t filter, uint32_t& error) override {
    return inner_.List(pattern, filter, error);
  }

  // Waits while the share is away, then opens; a source that is away is
  // waited for as well.
  std::unique_ptr<Source> Open(TextView path, bool special, uint32_t& error) override;
  // Stages; when the share goes away meanwhile, waits and stages again from
  // the source opened anew.
  StageResult Stage(Source& source, TextView target, CopyControl& control, std::unique_ptr<Staged>& staged,
                    uint32_t& error) override;
  // Places; while the share is away, waits and places again (a share given
  // up: kFailed with kErrTargetGone).
  PlaceResult Place(Staged& staged, TextView target, bool replaces, uint32_t& error) override;
  // Places ahead only while the share answers: a placement that would wait
  // goes in its turn, where the wait is shown and Escape heard.
  bool PlaceAhead(Staged& staged, TextView target) override;
  // A time or attributes lost with the share since are looked at again once
  // it is back, as after Place.
  void PlacedAheadTurn(Staged& staged, TextView target) override;
  void TakeBackPlaced(Staged& staged, TextView target) override { inner_.TakeBackPlaced(staged, target); }

  std::function<uint32_t()> Durability() override { return inner_.Durability(); }
  void ProveCopies(bool on) override { inner_.ProveCopies(on); }
  ProofCounts Proofs() override { return inner_.Proofs(); }
  ShareWaitShown ShareWait() override { return gate_.Shown(); }
  void EndShareWaits() override { gate_.Abandon(); }
  void WhilePlacingWaits(std::function<bool()> poll) override { placing_poll_ = std::move(poll); }

 private:
  // Opens path until it opens, fails for good or the wait ends it; nullptr
  // with error then (a share given up: kErrSourceGone).
  std::unique_ptr<Source> OpenWaiting(TextView path, bool special, const std::atomic<bool>& stop, uint32_t& error);
  // What an error met by a copy of source to target says: the worse of the
  // two sides.
  platform::PassingError Classify(uint32_t error, TextView source, TextView target) const;
  // Place, from a copy already placed (placed) or not.
  PlaceResult PlaceFrom(Staged& staged, TextView target, bool replaces, uint32_t& error, bool placed);
  // Whether the time or attributes of a staged or placed copy did not
  // arrive because the share went away (error: what the target answered).
  bool LostWithShare(const Staged& staged, TextView target, uint32_t& error) const;
  // A placement's wait for the share (or a held file): on the job's thread,
  // which meanwhile polls (placing_poll_) while the wait runs beside it.
  // target: the file a held wait names.
  ShareGate::Verdict WaitWhilePlacing(platform::PassingError passing, uint32_t error, int& held_tries,
                                      int64_t& held_since, TextView target);

  FileSystem& inner_;
  ShareGate& gate_;
  Classifier classify_;
  Prober probe_;
  std::function<bool()> placing_poll_;
};

}  // namespace quenda
