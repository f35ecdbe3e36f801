#include "platform/files.h"

namespace quenda::platform {

// CON, PRN, AUX, NUL, COM1..COM9 and LPT1..LPT9 name devices in every
// folder, with or without an extension and trailing blanks or dots.
bool IsDeviceName(TextView name) {
  TextView base = name.substr(0, name.find(u'.'));
  while (!base.empty() && (base.back() == u' ' || base.back() == u'.')) base.remove_suffix(1);
  Text upper;
  for (char16_t c : base) upper.push_back(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c);
  if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL") return true;
  if (upper.size() == 4 && (upper.compare(0, 3, u"COM") == 0 || upper.compare(0, 3, u"LPT") == 0)) {
    const char16_t digit = upper[3];
    return (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
  }
  return false;
}

}  // namespace quenda::platform
