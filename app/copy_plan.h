// The one record of a run's files: every file in walk order, from the moment
// the walk gives it to the end of its line, with its state, and the target
// names that copies not yet placed will take. The job hands it the events
// of each file (handed over, staged, name taken, failed, stopped, dropped,
// settled, placed) and the plan alone applies them; what may be handed over
// and what is due at the front follow from it. No disk, no console.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "app/collision.h"
#include "app/copy_runner.h"
#include "app/file_outcome.h"
#include "app/file_system.h"
#include "common/text.h"

namespace quenda {

struct PlannedFile {
  enum class State {
    kWaiting,    // to be handed over (again) when there is room
    kUnderWay,   // handed to the runner, not reported yet
    kLook,       // a large file whose unsettled name the job looks at
    kStaged,     // its data wait in a temporary file to be placed in turn
    kPlaced,     // placed ahead of its turn by its copy: its line waits for its turn
    kNameTaken,  // its unsettled name was found taken: settled in its turn
    kDone,       // outcome is final
  };
  uint64_t id = 0;
  Text source;
  Text target;
  // A key of the target alike for every letter case of its ASCII letters;
  // 0 for a target with a character beyond ASCII, which may fold to any.
  uint64_t target_key = 0;
  State state = State::kDone;
  // Its target name is settled: tested by the job before the copy, or looked
  // at for a large file. A settled name found taken when it is placed fails
  // the copy; one not settled is settled then, as the test would have.
  bool settled = true;
  bool replaces = false;     // placed in place of a file that stands there
  // The walk's listing showed a link, a pipe, a socket or a device: every
  // try of its copy looks at it and none opens it.
  bool special = false;
  bool copy_line = false;    // a copy was tried: "Kopiere ..." begins its line
  bool folder_line = false;  // the line of a source folder that could not be read
  // A folder whose contents are all planned before it: in its turn it gets
  // its source's last-write time and attributes (folder_time and
  // folder_attributes) at target, and a line only when they do not arrive.
  bool folder_end = false;
  platform::ExactTime folder_time;
  uint32_t folder_attributes = platform::kInvalidAttributes;
  bool folder_made = false;  // the run made the folder (it was not there)
  bool line_begun = false;
  // The run ended before this file's turn: it is neither placed nor shown
  // nor counted.
  bool dropped = false;
  // It failed for lack of room while later copies held some: tried again
  // once it is alone, as one at a time would have.
  bool retried = false;
  // Stopped while under way to leave the room to an earlier file: handed
  // over again once it has ended.
  bool requeued = false;
  // Its copy shared the target's room with another copy: one held a
  // temporary file when it was handed over (shared), or was handed over
  // after it (handed_at, the count of hand-overs then, is behind).
  bool shared = false;
  uint64_t handed_at = 0;
  // Handed over to be placed ahead of its turn, as a new file, by its copy.
  bool ahead = false;
  FileOutcome outcome = FileOutcome::kDataFailed;
  uint32_t error = 0;  // kDataFailed: the system error code, when reason is empty
  Text reason;         // why it failed, or what of it did not arrive
  CopyControl control;                         // while under way
  std::unique_ptr<FileSystem::Staged> staged;  // while staged, placed ahead, or name taken
};

// A copy placed ahead of its turn that the run does not keep: taken away
// from its name again by the job.
struct PlacedToTakeBack {
  std::unique_ptr<FileSystem::Staged> staged;
  Text target;
};

class CopyPlan : public ReservedNames {
 public:
  // same_path: whether two path texts name one entry, by the target's rule.
  explicit CopyPlan(std::function<bool(TextView, TextView)> same_path) : same_path_(std::move(same_path)) {}

  // -- the walk adds files in its order
  // A file to copy: handed over when there is room (NextToHandOver).
  PlannedFile& AddCopy(Text source, Text target, bool settled, bool replaces, bool special = false);
  // A file whose outcome is known without a copy (left alone, failed).
  PlannedFile& AddDone(const Text& source, bool copy_line, FileOutcome outcome, Text reason = {});
  // A source folder that could not be read: a failed line of its own.
  void AddFolderFailure(const Text& folder, Text reason);
  // The end of a folder copied to target: its time and attributes to set.
  void AddFolderEnd(const Text& folder, const Text& target, const platform::ExactTime& time, uint32_t attributes,
                    bool made = false);

  // -- events
  // The next file to hand over, in walk order; nullptr when none may go now
  // (while a file is tried again alone, nothing goes beside it).
  PlannedFile* NextToHandOver();
  // The file has been handed to the runner.
  CopyTask HandedOver(PlannedFile& file);
  // The runner has reported a copy; answers its file, nullptr for one not
  // under way (taken back before). A copy that failed for lack of room, or
  // of files the process may open, while it shared them with other copies
  // goes back to be tried again alone: the later ones under way are
  // stopped, the staged ones removed, and those and the ones that failed
  // for the same lack are copied again after it.
  PlannedFile* Finished(CopyDone& done);
  // A large file that looked at its name: free (copied now, the name
  // settled), or taken (settled in its turn).
  void Looked(PlannedFile& file, bool free);
  // Placement at the front: placed under its name (what of its time and
  // attributes arrived; what is left of its staged copy goes to Spent()),
  // its unsettled name found taken, or failed.
  void Placed(PlannedFile& file, bool time_carried, bool attributes_carried);
  void NameTaken(PlannedFile& file);
  // copy_line: whether its line is a copy's ("Kopiere ..."); not for a
  // file whose question was not answered.
  void Failed(PlannedFile& file, uint32_t error, Text reason = {}, bool copy_line = true);
  // A file whose name was found taken is settled: copied to target (placed
  // now when its data are staged, else handed over), or ended with outcome.
  void SettledToCopy(PlannedFile& file, const Text& target, bool replaces);
  void SettledDone(PlannedFile& file, FileOutcome outcome, bool copy_line);
  // A folder's end in its turn: what of its time and attributes arrived
  // (outcome, and reason when not all did).
  void FolderFinished(PlannedFile& folder, FileOutcome outcome, Text reason);
  // The file's line has begun on the screen while its copy runs.
  void LineBegun(PlannedFile& file) { file.line_begun = true; }
  // A copy under way is to stop between its steps.
  void StopCopy(PlannedFile& file);
  // Whether new files handed over from now on may be placed ahead of their
  // turn by their copies; paused, none is, and those under way are asked to
  // leave it to their turn.
  void AllowPlacingAhead(bool allowed) { ahead_allowed_ = allowed; }
  void PausePlacingAhead(bool paused);
  // Files handed over to be placed ahead that are still under way.
  size_t AheadUnderWay() const { return ahead_under_way_; }
  // Every file after id placed ahead goes back to be copied again in its
  // turn, its placed copy taken back (ToTakeBack).
  void TakeBackAfter(uint64_t id);
  // Copies placed ahead and dropped since it was last emptied: the job
  // takes them from their names.
  std::vector<PlacedToTakeBack>& ToTakeBack() { return to_take_back_; }

  // Copies taken back from the runner before they began: dropped and never
  // reported. Answers how many were counted (not dropped before).
  int32_t TakenBack(const std::vector<uint64_t>& ids);
  // Drops one file (the run ends before its turn); answers whether it was
  // counted (not dropped before). Its copy, if under way, is still reported.
  bool Drop(PlannedFile& file);
  // Drops every file after id; answers how many files (the ends and lines
  // of folders not counted).
  int32_t DropAfter(uint64_t id);

  // -- what the job reads
  bool Empty() const { return files_.empty(); }
  size_t Size() const { return files_.size(); }
  PlannedFile& Front() { return files_.front(); }
  void PopFront();
  PlannedFile* Find(uint64_t id);
  // The files in walk order.
  std::deque<PlannedFile>::iterator begin() { return files_.begin(); }
  std::deque<PlannedFile>::iterator end() { return files_.end(); }
  // What is left of the copies placed since it was last emptied.
  std::vector<std::unique_ptr<FileSystem::Staged>>& Spent() { return spent_; }
  // Copies handed over and not reported.
  size_t UnderWay() const { return under_way_; }
  // Copies under way and those waiting to be handed over.
  size_t Active() const { return under_way_ + waiting_; }
  // Temporary files made or being made: copies under way, staged, and
  // placed ahead (whose new name the cleanup holds until its turn).
  size_t TempFiles() const { return under_way_ + staged_; }
  // How many temporary files the plan lets be made or held at once (at
  // least one): the files the process may have open leave room for that
  // many. Lowered whenever a copy finds no more room to open a file
  // beside others.
  size_t TempFileRoom() const { return temp_file_room_; }
  void LimitTempFiles(size_t room);
  // A file whose name was not tested and that may still need a question.
  bool UnsettledAhead() const;
  // Whether a file not yet placed (or whose name was found taken) goes into
  // folder (a full path ending with "\"), by the target's rule of names.
  bool WritesInto(TextView folder) const;

  // ReservedNames: the targets of copies not yet placed (waiting, under way,
  // looking or staged).
  bool Reserved(TextView path) const override;

 private:
  // Whether the transition table lets a file go from one state to another.
  static bool MayGo(PlannedFile::State from, PlannedFile::State to);
  void SetState(PlannedFile& file, PlannedFile::State state);
  // A file placed ahead that the run does not keep: its copy goes to
  // ToTakeBack.
  void TakeBack(PlannedFile& file);
  // Whether the file's copy may still write its target (Reserved counts it).
  static bool Writes(const PlannedFile& file);
  // The slot of a target key in writers_by_key_.
  static size_t KeySlot(uint64_t key);
  // Counts a file that writes its target in or out of writers_by_key_.
  void CountWriter(const PlannedFile& file, int delta);
  // The place in files_ of the file of this id, or of the first after it
  // (files_.size() past the last).
  size_t IndexOf(uint64_t id) const;
  // The first file after the one of this id.
  std::deque<PlannedFile>::const_iterator After(uint64_t id) const;

  std::function<bool(TextView, TextView)> same_path_;
  std::deque<PlannedFile> files_;
  size_t under_way_ = 0;
  size_t waiting_ = 0;
  size_t staged_ = 0;
  uint64_t hand_overs_ = 0;  // copies handed over so far
  uint64_t next_id_ = 0;
  // The file tried again alone; 0 for none.
  uint64_t alone_ = 0;
  size_t temp_file_room_ = static_cast<size_t>(-1);
  std::vector<std::unique_ptr<FileSystem::Staged>> spent_;
  std::vector<PlacedToTakeBack> to_take_back_;
  bool ahead_allowed_ = false;
  bool ahead_paused_ = false;
  size_t ahead_under_way_ = 0;
  // No file before this id waits to be handed over.
  uint64_t first_waiting_ = 1;
  // The files that may still write their target, counted by a slot of
  // their key (those with key 0 apart): a new target whose slot is empty
  // is reserved by none, without a look at the files.
  static constexpr int kKeySlotBits = 12;
  std::array<int32_t, size_t{1} << kKeySlotBits> writers_by_key_{};
  int32_t unkeyed_writers_ = 0;
};

// Whether a system error code says the target has no room left (also a
// quota).
bool IsOutOfRoom(uint32_t error);

// Whether a system error code says the process may open no more files
// (met on the source or the target).
bool IsOutOfOpenFiles(uint32_t error);

}  // namespace quenda
