// The name collision of one file: a file of the target's name exists. The
// run's policy settles it, or the user does at a one-letter prompt; a new
// name is numbered or typed. Only this dialogue talks to the user about a
// file before its copy.
#pragma once

#include "app/copy_options.h"
#include "app/file_system.h"
#include "common/text.h"

namespace quenda {

struct Settlement {
  enum class Action { kCopy, kSkip, kCancel };
  Action action = Action::kCopy;
  // What stands at the target name the copy goes to (kFile: it replaces a
  // file; kFolder: the copy must fail).
  FileSystem::Kind target_kind = FileSystem::Kind::kNone;
};

// What the collision test must know of the copies still under way.
class PendingCopies {
 public:
  virtual ~PendingCopies() = default;
  // Whether a copy still under way goes to this name: it counts as taken.
  virtual bool Reserved(TextView path) = 0;
  // Lets every copy under way finish and its line be printed: done before
  // the user is asked anything, and before a name is tested that a copy
  // under way is writing.
  virtual void FinishAll() = 0;
};

// No copies under way.
PendingCopies& NoPendingCopies();

// Settles the collision at target_path. May change target_path (a numbered
// or typed name) and policy (the answers that hold for the rest of the run).
Settlement SettleCollision(FileSystem& file_system, Text& target_path, CollisionPolicy& policy,
                           PendingCopies& pending = NoPendingCopies());

// Replaces target_path by its first numbered variant (a.txt: a_2.txt,
// a_3.txt, ...) at which no file stands and no copy under way writes;
// answers what stands there.
FileSystem::Kind MakeUniqueName(FileSystem& file_system, Text& target_path,
                                PendingCopies& pending = NoPendingCopies());

}  // namespace quenda
