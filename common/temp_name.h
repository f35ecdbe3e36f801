// Names for the temporary files that a copy writes before it takes the
// target's place.
#pragma once

#include "common/text.h"

namespace quenda {

// A new name ".quenda-" + 12 hexadecimal digits + ".tmp", another one at
// every call in the process (until 2^48 calls), also when several threads
// ask at once. Another process may have made the same name: creating the
// file must refuse an existing one and ask again.
Text NextTempFileName();

// Whether a name is of the form NextTempFileName gives.
bool IsTempFileName(TextView name);

}  // namespace quenda
