// Regional settings on Windows: the system's upper-casing and the name tables.
#include "platform/locale.h"

#include "platform/win32/win32_util.h"

namespace quenda::platform {

Text UpperCase(TextView text) {
  Text result(text);
  if (!result.empty()) {
    CharUpperBuffW(reinterpret_cast<wchar_t*>(result.data()), static_cast<DWORD>(result.size()));
  }
  return result;
}

RegionalNameTables& RegionalNames() {
  static RegionalNameTables tables;
  return tables;
}

}  // namespace quenda::platform
