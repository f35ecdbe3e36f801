// Argument evaluation: the command line becomes the options of a run, and
// the source and target folders are checked.
#pragma once

#include "app/copy_options.h"
#include "app/exit_status.h"

namespace quenda {

// True when the command line is valid and both folders passed their checks;
// options are then filled and the target folder exists. On false the user
// has been told why, and status says how the program ends: kDone after the
// help asked for, kCancelled when the user declined to make the target,
// kNotStarted otherwise.
bool EvaluateArguments(CopyOptions& options, ExitStatus& status);

// Whether the command line asks for the program's version ("--version").
bool AskedForVersion();

// Checks the source (source true) or the target folder of options; offers
// to create a missing target folder (options.target_made then). On false,
// status as above.
bool CheckFolder(CopyOptions& options, bool source, ExitStatus& status);

}  // namespace quenda
