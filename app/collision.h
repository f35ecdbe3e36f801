// The name collision of one file: a file of the target's name exists. The
// run's policy settles it, or the user does at a one-letter prompt; a new
// name is numbered or typed. Only this dialogue talks to the user about a
// file before its copy; the job decides when it may.
#pragma once

#include "app/copy_options.h"
#include "app/file_system.h"
#include "common/text.h"

namespace quenda {

class ListedNames;

struct Settlement {
  enum class Action {
    kCopy,    // copy to target_path
    kSkip,    // leave the existing file alone
    kUnchanged,  // leave the existing file alone: the source is not newer (/D)
    kCancel,  // end the run
    kAsk,     // the user must be asked, once every earlier file is finished
    kWait,    // a copy under way writes target_path: test again once it is done
  };
  Action action = Action::kCopy;
  // What stands at the target name the copy goes to (kFile: it replaces a
  // file; kFolder: the copy must fail).
  FileSystem::Kind target_kind = FileSystem::Kind::kNone;
};

// Whether a copy to the name so settled takes the place of a file: the one
// rule for a first copy and for one settled after its name was found taken.
inline bool Replaces(const Settlement& settled) { return settled.target_kind == FileSystem::Kind::kFile; }

// The target names of copies still under way: they count as taken.
class ReservedNames {
 public:
  virtual ~ReservedNames() = default;
  virtual bool Reserved(TextView path) const = 0;
};

// No copies under way.
const ReservedNames& NoReservedNames();

// Settles the collision at target_path. May change target_path (a numbered
// or typed name) and policy (the answers that hold for the rest of the run).
// Without may_ask, a question that is needed answers kAsk and nothing is
// written; the caller asks again with may_ask once every earlier file is
// finished. A name under way answers kWait. Under kNewer the file at
// source_path is compared with the target: kCopy when it is newer,
// kUnchanged otherwise; source, where given, is what the walk's listing
// told of it (its size and time), else it is looked at. listed, where
// given, tells what stands at target_path from its folder's listing; a
// name under way is looked at by itself from then on.
Settlement SettleCollision(FileSystem& file_system, Text& target_path, CollisionPolicy& policy,
                           const ReservedNames& reserved = NoReservedNames(), bool may_ask = true,
                           TextView source_path = {}, ListedNames* listed = nullptr,
                           const FileSystem::Status* source = nullptr);

// Whether the source replaces the target under /D: its last-write time is
// later by at least step, the step (in nanoseconds) of the times the
// target's file system keeps, or the two times are the same to that step
// and the sizes differ.
// A source time outside range, which the target cannot hold, is compared
// as the nearest time it can hold (the time its copy was given).
bool SourceIsNewer(const FileSystem::Status& source, const FileSystem::Status& target, int64_t step,
                   const FileSystem::TimeRange& range = {});

// Replaces target_path by its first numbered variant (a.txt: a_2.txt,
// a_3.txt, ...) at which no file stands and no copy under way writes;
// answers what stands there.
FileSystem::Kind MakeUniqueName(FileSystem& file_system, Text& target_path,
                                const ReservedNames& reserved = NoReservedNames());

}  // namespace quenda
