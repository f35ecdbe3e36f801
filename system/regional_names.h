// Start-up adjustment of the regional day and month names.
#pragma once

#include "platform/locale.h"

namespace quenda {

// Short day names lose a trailing full stop; the short names of January and
// March and the long name of January take the forms "Jän", "Mär", "Jänner".
void AdjustRegionalNames(platform::RegionalNameTables& names);

// Runs the adjustment on the process tables, once per process.
void AdjustRegionalNames();

}  // namespace quenda
