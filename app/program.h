// The program frame: banner, the main sequence inside its exception guard,
// and the exit code.
#pragma once

#include "common/text.h"

namespace quenda {

extern const char16_t* const kVersionText;  // "V1.03"
extern const char16_t* const kYearsText;    // "2009-2019"

// The main sequence inside its exception guard; answers the exit code.
int RunMainSequence();

// Prints the banner: an empty line, the three header lines, an empty line.
void ResetJob();
void ShowProgramHeader(TextView years, TextView version);

}  // namespace quenda
