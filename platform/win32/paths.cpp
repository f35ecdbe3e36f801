// Path texts on Windows: full paths, drive parts, path equality and device
// names. Every file call of the layer takes the program's plain path and
// hands the system its long-path form ("\\?\c:\..." or "\\?\UNC\..."),
// made from the full path (win32::SystemPath), so paths beyond 259
// characters work everywhere while the program itself only ever sees and
// shows plain paths. FullPathName applies the system's rules for typed
// paths; a path that is full already keeps its names as the listing gave
// them.
#include <string>

#include "platform/paths.h"
#include "platform/locale.h"
#include "platform/win32/win32_util.h"

namespace quenda::platform {

Text FullPathName(TextView path) { return win32::FromWide(win32::FullPath(win32::Wide(path))); }

bool IsDriveColon(TextView path, size_t index) { return index < path.size() && path[index] == u':'; }

bool SamePath(TextView a, TextView b) { return a.size() == b.size() && UpperCase(a) == UpperCase(b); }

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

bool PathsHaveDrives() { return true; }

char16_t CharacterNotHeld(TextView /*folder*/, TextView name) {
  for (const char16_t c : name) {
    if (c < 32 || TextView(u"<>:\"/\\|?*").find(c) != TextView::npos) return c;
  }
  return 0;
}

size_t NameLength(TextView name) { return name.size(); }

}  // namespace quenda::platform
