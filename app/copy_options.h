// The options of one copy run, made once by the argument evaluation and read
// by the copy job.
#pragma once

#include "app/share_wait.h"
#include "common/text.h"
#include "system/path_parts.h"

namespace quenda {

// What happens to a file whose name already exists in the target. Ordered
// by precedence: when several are chosen, the last of this order acts
// (/D before /A before /I before /U). kNewer replaces only a file that the
// source is newer than and leaves the others alone without a line.
enum class CollisionPolicy { kAsk, kRename, kIgnore, kOverwrite, kNewer };

// The policy that acts when both are chosen.
inline CollisionPolicy Strongest(CollisionPolicy a, CollisionPolicy b) { return a > b ? a : b; }

struct CopyOptions {
  Text source_spec;  // full source path with its file mask
  Text target_root;  // full target folder path ending with "\"
  bool recurse = false;
  // Every copy read back from the target once its data are on the disk,
  // and compared with its source (/P).
  bool prove = false;
  CollisionPolicy collision = CollisionPolicy::kAsk;
  // How long the run waits for a share that went away (/W), in seconds.
  int share_wait_seconds = kDefaultShareWaitSeconds;
  // Whether the target folder was made for this run (the answer "J"): it
  // then gets its source folder's attributes, and with /V its time.
  bool target_made = false;

  // Where the copy starts, ending with "\".
  Text SourceRoot() const { return FolderPart(source_spec); }
  // The mask every folder is searched with.
  Text FileMask() const { return FileNamePart(source_spec); }
};

}  // namespace quenda
