// The two folders of a run, held open from its start to its end. Only they
// are reached by the paths the user gave; every folder and file below them
// is reached from their handles, one name at a time, never through a link,
// so that nothing another user swaps in while the run goes on leads it
// outside them.
#pragma once

#include "common/text.h"

namespace quenda::platform {

// Opens the source folder and the target folder (full paths, as the
// argument evaluation gave them; links on the way to them followed, they
// are the user's own choice). From then on every path below one of them is
// reached from its handle: a link or another kind of entry found on the
// way, where a folder stood, fails with kErrFolderReplaced. Paths below
// neither are reached as before. Called again, it lets the earlier two go.
void HoldRunFolders(TextView source_folder, TextView target_folder);

// Lets the run's folders go, and every folder reached below them.
void LetRunFoldersGo();

}  // namespace quenda::platform
