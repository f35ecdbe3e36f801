// Regional settings of the process: case mapping and the name tables.
#pragma once

#include "common/text.h"

namespace quenda::platform {

// The system's locale-aware upper-casing of a text; maps umlauts whatever
// the process locale says.
Text UpperCase(TextView text);

// The process's regional name tables, filled from the user's locale by
// StartPlatform. Day names run from Sunday.
struct RegionalNameTables {
  Text short_day_names[7];
  Text short_month_names[12];
  Text long_month_names[12];
};
RegionalNameTables& RegionalNames();

}  // namespace quenda::platform
