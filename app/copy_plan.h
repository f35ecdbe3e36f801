// The files of a run in walk order, from the moment the walk gives them to
// the end of their line: what each is waiting for, and the target names
// that copies under way will take. Passive: no disk, no console; the job
// changes it and reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "app/collision.h"
#include "app/file_outcome.h"
#include "app/file_system.h"
#include "common/text.h"

namespace quenda {

struct PlannedFile {
  enum class State {
    kUnderWay,   // handed to the runner, not answered yet
    kStaged,     // its data wait in a temporary file to be placed in turn
    kNameTaken,  // its name was found taken before it was tested: to settle
    kDone,       // outcome is final
  };
  uint64_t id = 0;
  Text source;
  Text target;
  State state = State::kDone;
  // Its target name is settled: tested by the job before the copy, or looked
  // at by a large file. A settled name found taken at the end fails the
  // copy; one not settled is settled then, as the test would have.
  bool settled = true;
  bool replaces = false;    // placed in place of a file that stands there
  bool copy_line = false;   // a copy was tried: "Kopiere ..." begins its line
  bool folder_line = false;  // the line of a source folder that could not be read
  // A folder whose contents are all planned before it: in its turn it gets
  // its source's last-write time and attributes (folder_time and
  // folder_attributes) at target, and a line only when they do not arrive.
  bool folder_end = false;
  platform::ExactTime folder_time;
  uint32_t folder_attributes = platform::kInvalidAttributes;
  bool folder_made = false;  // the run made the folder (it was not there)
  bool line_begun = false;
  // The run was cancelled before this file's turn: it is neither placed nor
  // shown nor counted.
  bool dropped = false;
  FileOutcome outcome = FileOutcome::kDataFailed;
  Text reason;  // why it failed, or what of it did not arrive
  std::shared_ptr<CopyControl> control;     // while under way
  std::unique_ptr<FileSystem::Staged> staged;  // while staged
};

class CopyPlan : public ReservedNames {
 public:
  // same_path: whether two path texts name one entry, by the target's rule.
  explicit CopyPlan(std::function<bool(TextView, TextView)> same_path) : same_path_(std::move(same_path)) {}

  // A file whose copy is handed over now.
  PlannedFile& AddCopy(const Text& source, const Text& target, bool settled, bool replaces);
  // A file whose outcome is known without a copy (left alone, failed).
  void AddDone(const Text& source, bool copy_line, FileOutcome outcome, Text reason = {});
  // A source folder that could not be read: a failed line of its own.
  void AddFolderFailure(const Text& folder, Text reason);
  // The end of a folder copied to target: its time and attributes to set.
  void AddFolderEnd(const Text& folder, const Text& target, const platform::ExactTime& time, uint32_t attributes,
                    bool made = false);

  // A copy has been answered: staged (with its file), name taken, or done.
  // Answers the file, nullptr for an id not planned.
  PlannedFile* Answered(uint64_t id);
  // A file answered as name taken goes under way again.
  void Resume(PlannedFile& file);
  // A copy taken back from the runner before it began: dropped and never
  // answered. Answers whether it was counted (not dropped before).
  bool TakeBack(uint64_t id);

  bool Empty() const { return files_.empty(); }
  size_t Size() const { return files_.size(); }
  PlannedFile& Front() { return files_.front(); }
  void PopFront();
  PlannedFile* Find(uint64_t id);
  // The files in walk order.
  std::deque<PlannedFile>::iterator begin() { return files_.begin(); }
  std::deque<PlannedFile>::iterator end() { return files_.end(); }

  // Copies handed over and not answered.
  size_t UnderWay() const { return under_way_; }
  // A file whose name was not tested and that may still need a question.
  bool UnsettledAhead() const;

  // Drops a file (the run ends before its turn); answers whether it was
  // planned and not dropped before. Its copy, if under way, is still
  // answered.
  bool Drop(uint64_t id);
  // Drops every file after id; answers how many (folder ends not counted).
  int32_t DropAfter(uint64_t id);

  // ReservedNames: the targets of copies under way or staged.
  bool Reserved(TextView path) const override;

 private:
  std::function<bool(TextView, TextView)> same_path_;
  std::deque<PlannedFile> files_;
  size_t under_way_ = 0;
  uint64_t next_id_ = 0;
};

}  // namespace quenda
