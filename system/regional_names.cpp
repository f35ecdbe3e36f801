/*
 * Rewrites the day and month name tables in place; the overload without parameters does so for the
 * process tables, on its first call only.
 */
#include "system/regional_names.h"

namespace quenda {

void AdjustRegionalNames(platform::RegionalNameTables& names) {
  for (Text& name : names.short_day_names) {
    if (!name.empty() && name.back() == u'.') name.pop_back();
  }
  for (Text& name : names.short_month_names) {
    // Letter case is ignored but the whole name must match, so "Mrz." stays as it is.
    const Text upper = platform::UpperCase(name);
    if (upper == u"JAN") {
      name = u"Jän";
    } else if (upper == u"MRZ") {
      name = u"Mär";
    }
  }
  for (Text& name : names.long_month_names) {
    if (platform::UpperCase(name) == u"JANUAR") {
      name = u"Jänner";
      break;
    }
  }
}

void AdjustRegionalNames() {
  static bool done = false;
  if (done) return;
  done = true;
  AdjustRegionalNames(platform::RegionalNames());
}

}  // namespace quenda
