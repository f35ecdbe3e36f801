// Argument evaluation: the command line becomes the options of a run, and
// the source and target folders are checked.
#pragma once

#include "app/copy_options.h"

namespace quenda {

// True when the command line is valid and both folders passed their checks;
// options are then filled and the target folder exists. On false the user
// has been told why.
bool EvaluateArguments(CopyOptions& options);

// Checks the source (source true) or the target folder of options; offers
// to create a missing target folder.
bool CheckFolder(const CopyOptions& options, bool source);

}  // namespace quenda
