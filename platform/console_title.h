// The title of the console window standard output shows in, for the run's
// progress: set while the run goes, and the title that was there put back
// at its end.
#pragma once

#include "common/text.h"

namespace quenda::platform {

// Whether titles can be shown, and the title found kept to be put back:
// standard output is a console window (Windows) or a terminal that is no
// "dumb" one (POSIX, where the terminal's title stack keeps it). False
// where output goes into a file or a pipe.
bool BeginConsoleTitles();
// Shows the title (in the foreground of the terminal only).
void ShowConsoleTitle(TextView title);
// Puts the title found back; nothing more is shown.
void EndConsoleTitles();

}  // namespace quenda::platform
