// One copy run from its header to its summary, as one loop: take the next
// item from the walk, decide it, hand its copy over when there is room,
// take in finished copies, place and print what is ready in walk order.
// The loop is in copy_job.cpp, the front of the plan (placing, questions of
// names found taken, lines) in copy_job_front.cpp, every way the run ends
// in copy_job_end.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/collision.h"
#include "app/copy_options.h"
#include "app/copy_plan.h"
#include "app/copy_runner.h"
#include "app/file_system.h"
#include "app/listed_names.h"
#include "app/status_printer.h"
#include "app/tree_walker.h"
#include "common/text.h"

namespace quenda {

// Whether a request from outside to end the run has come (Ctrl+C).
using EndRequest = bool (*)();

// The job decides everything on its own thread, in walk order: folders,
// collisions, prompts, new names, Escape, and which copy is placed when.
// Copies go to the runner, several at once, into temporary files; the job
// places each under its name and gives it its line strictly in walk order,
// exactly as if the files went one at a time, so that what the target
// shows at any moment, and after the run has ended in any way, is what one
// file after the other would have left.
class CopyJob {
 public:
  CopyJob(const CopyOptions& options, FileSystem& file_system, CopyRunner& runner, EndRequest end_requested);
  // No copy of the job is under way or staged any more afterwards.
  ~CopyJob();
  CopyJob(const CopyJob&) = delete;
  CopyJob& operator=(const CopyJob&) = delete;

  // Prints the run header, copies the source folder or the whole tree, and
  // prints the cancellation, nothing-found and summary lines. An exception
  // that ends it leaves no copy under way and no temporary file.
  void RunCopy();

  const RunTotals& Totals() const { return totals_; }
  bool Cancelled() const { return cancelled_; }
  // The run ended because a share that went away stayed away.
  bool ShareGivenUp() const { return share_given_up_ != 0; }
  // The system error code of a sync of the target that failed at the end
  // of the run (the data placed may not be on the disk); 0 when all are.
  uint32_t NotDurable() const { return not_durable_; }
  // The system error code of a write to standard output that failed (the
  // reader has gone away); 0 when all could be written.
  uint32_t OutputLost() const { return printer_.OutputLost(); }

 private:
  // -- the loop (copy_job.cpp)
  void Walk();
  // Makes the folder's counterpart in the target and sets what its files
  // need: where they go, whether their names are tested first.
  void EnterFolder(const Text& folder, TreeWalker& walker);
  // The walk has left the folder last entered: its end is planned after
  // its contents.
  void LeaveFolder();
  // Whether the target folder at target ends with its source folder's time
  // and attributes: target_root, the folder the user named; created, the
  // run made it.
  bool EndsAsSource(const Text& target, bool target_root, bool created);
  // Decides one file: without test_first its copy goes without a collision
  // test and takes its name only where nothing stands (a name found taken
  // is settled in its turn); otherwise the collision is settled first.
  // special: the listing showed a link, a pipe, a socket or a device.
  // listed: what the walk's listing told of the source (its size and time),
  // or nullptr where it told nothing of them.
  void CopyOneFile(Text source_path, Text target_path, bool test_first, bool special,
                   const FileSystem::Status* listed = nullptr);
  // The collision of a file whose name is tested; false when the run has
  // ended before it.
  bool SettleBeforeCopy(const Text& source_path, Text& target_path, Settlement& settled,
                        const FileSystem::Status* listed);
  // Hands over the copies the plan lets go now.
  void HandOverWaiting();
  // Waits until one more copy may be planned.
  void MakeRoom();
  // Waits for `count` copies under way (or all of them, when fewer are) and
  // takes them in; meanwhile shows progress and hears Escape.
  void WaitForCopies(size_t count);
  // A few times a second while the job waits for a copy.
  void WhileWaiting();
  // Takes in finished copies.
  void TakeIn(std::vector<CopyDone>& finished);
  // Finishes every file planned.
  void FinishAll();

  // -- the front of the plan (copy_job_front.cpp)
  // Places and prints what is ready, in walk order, and asks the question
  // of a file whose name was found taken once it is the oldest.
  void Advance();
  void PlaceStaged(PlannedFile& file);
  void SettleTaken(PlannedFile& file);
  // Before the question of the file of this id: every later copy placed
  // ahead leaves its name again, to be copied anew in its turn.
  void TakeBackAhead(uint64_t id);
  // Takes the copies placed ahead that the run does not keep from their
  // names.
  void TakeBackDropped();
  // Gives a folder whose contents are in place its source's time and
  // attributes.
  void FinishFolder(PlannedFile& folder);
  void PrintLine(const PlannedFile& file);
  void BeginLine(PlannedFile& file);

  // -- every way the run ends (copy_job_end.cpp)
  // Escape, a request from outside, or standard output lost: polled without
  // waiting; true when the run is cancelled. at_walk: polled by the walk
  // before its next item, where one at a time would have finished every
  // file given before; otherwise polled while the job waits for the oldest
  // file, where one at a time would be copying it.
  bool HearEscape(bool at_walk);
  // Ends the run at the user's wish: no further file starts, and none after
  // the oldest file not yet settled (at_front: the file of a question, or
  // the one under way while the job waits for it) is placed.
  void Cancel(bool at_front);
  // Ends the run where it stands (an exception): every copy under way is
  // stopped and waited for, nothing more is placed, every temporary file is
  // removed.
  void Abandon() noexcept;
  // A copy met a share already given up (error: which side): the run ends.
  void EndAtShareGivenUp(PlannedFile& file, uint32_t error);
  // A copy under way when the run ended there: neither shown nor counted.
  void PassOver(PlannedFile& file);
  // Shows the wait for a share on the line under way; false when none.
  bool ShowShareWait();
  // While the placement of the front file waits for a share: shows the
  // wait, hears Escape; true when the run has ended.
  bool PollWhilePlacing();

  // How often, in milliseconds, the progress is shown and Escape is heard
  // while the job waits for a copy: four times a second.
  static constexpr int kWaitTick = 250;

  const CopyOptions options_;
  FileSystem& file_system_;
  CopyRunner& runner_;
  EndRequest end_requested_;
  StatusPrinter printer_;
  CopyPlan plan_;
  CollisionPolicy policy_;
  RunTotals totals_;
  bool cancelled_ = false;
  // A file has failed for a share that went away (the one that waited).
  bool share_failure_shown_ = false;
  uint32_t share_given_up_ = 0;  // kErrTargetGone or kErrSourceGone once the run ended so
  uint32_t not_durable_ = 0;
  std::vector<CopyDone> finished_;  // kept for its room
  // The folders entered and not yet left, from the start down: where each
  // goes, and whether the run made or found it (its end is then planned).
  struct OpenFolder {
    Text folder;
    Text target;
    bool made = false;
    FileSystem::Status source;
    bool created = false;  // the run made the target folder
    bool source_itself = false;  // the target folder is a source folder: passed over
    bool ends_as_source = false;  // it gets its source folder's time and attributes
  };
  std::vector<OpenFolder> open_folders_;
  // The source folder and the target folder the run starts at.
  platform::FileIdentity source_root_;
  platform::FileIdentity target_root_;
  // The folder whose files the walk gives now.
  Text target_folder_;
  bool same_folder_ = false;
  // The target folder's file system compares names without letter case.
  bool target_ignores_case_ = false;
  bool test_first_ = true;
  // The names of the target folder whose files the walk gives now, from one
  // listing of it (a folder the run found there); nullptr where its names
  // are looked at one by one.
  std::unique_ptr<ListedNames> target_names_;
  // What the walk's listing told of the file at hand (kFile where it told
  // its size and time).
  FileSystem::Status listed_source_;
};

}  // namespace quenda
