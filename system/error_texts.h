// Why a copy failed, in the program's German: the one table from system
// error codes (the Windows numbering every platform layer answers in) to
// the short reason shown under a failed line.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quenda {

// The reason for a system error code; one without a text of its own is
// named by its number ("Systemfehler 1117").
// An error met on the source (marked so by the platform's OnSource) gets
// a text that names the source where the general one would blame the target.
Text ReasonText(uint32_t error);

// The reason for a failed write to standard output: a full device is the
// output's, not the target's.
Text OutputReasonText(uint32_t error);

// The reasons of a file whose data arrived without its time or attributes.
extern const char16_t* const kTimeNotCarried;
extern const char16_t* const kAttributesNotCarried;

}  // namespace quenda
