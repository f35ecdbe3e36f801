// Puts staged copies under their names strictly in the order they were
// handed over, whichever copy ends first: what the target shows is always
// what one file after the other would have left. The thread that ends the
// oldest copy places it and every staged one behind it, one at a time and
// without the lock held, while the others leave theirs staged and go on.
// Safe on several threads.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "app/copy_runner.h"
#include "app/file_system.h"

namespace quenda {

// Puts a staged copy under target, as new or in place of a file. Answers
// kPlaced; kNameTaken only where the name was never settled (the staged
// file is kept for its settlement); otherwise kFailed with the system error
// code in error (kErrAlreadyExists: a settled name taken meanwhile, which is
// never replaced).
CopyDone::Result PlaceCopy(FileSystem& file_system, FileSystem::Staged& staged, TextView target, bool replaces,
                           bool settled, uint32_t& error);

class OrderedPlacement {
 public:
  explicit OrderedPlacement(FileSystem& file_system) : file_system_(file_system) {}

  // A copy handed over, in walk order (again after its name was settled).
  void Expect(const CopyTask& task);

  // A copy has ended. A staged one is placed once every copy handed over
  // before it has ended for good; answers the copies that have ended for
  // good now, oldest first (this one, and those placed after it). A copy
  // whose unsettled name was found taken stays in the way of the later ones
  // until Resolved.
  std::vector<CopyDone> Ended(CopyDone done);

  // Copies that will never end (taken back before they began); answers the
  // copies placed after them.
  std::vector<CopyDone> Withdraw(const std::vector<uint64_t>& ids);

  // The job has settled a copy that found its name taken (placed, left
  // alone or ended the run); answers the copies placed after it.
  std::vector<CopyDone> Resolved(uint64_t id);

  // Nothing handed over after id is placed any more (the run was ended at
  // that file), but for the copies placed already or being placed now:
  // bound tells the id after which none is. Such copies end staged, for the
  // job to remove. Answers those that have ended so now.
  std::vector<CopyDone> PlaceNoneAfter(uint64_t id, uint64_t& bound);

 private:
  // With the lock held: places the oldest copies while they are staged,
  // unless another thread is doing so.
  void Drain(std::unique_lock<std::mutex>& lock, std::vector<CopyDone>& finished);

  // Where and how a copy handed over is to be placed.
  struct Expected {
    Text target;
    bool replaces = false;
    bool settled = true;
  };

  FileSystem& file_system_;
  std::mutex mutex_;
  // Copies handed over and not ended for good, by id (ids grow in walk
  // order).
  std::map<uint64_t, Expected> expected_;
  bool placing_ = false;  // a thread is placing the oldest ones
  uint64_t placing_id_ = 0;  // the one it places now
  // Those of them that are staged and wait for the ones before them.
  std::map<uint64_t, CopyDone> staged_;
  uint64_t place_up_to_ = std::numeric_limits<uint64_t>::max();
};

}  // namespace quenda
