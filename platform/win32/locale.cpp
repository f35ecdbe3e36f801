// Regional settings on Windows: the system's upper-casing and the name
// tables, filled from the user's locale.
#include "platform/locale.h"

#include "platform/win32/win32_util.h"

namespace quenda::platform {

namespace win32 {

namespace {

// One entry of the user's locale; empty when the system has none.
Text LocaleText(LCTYPE type) {
  int size = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, nullptr, 0);
  if (size <= 0) return Text();
  std::wstring buffer(static_cast<size_t>(size), L'\0');
  size = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer.data(), size);
  if (size <= 0) return Text();
  buffer.resize(static_cast<size_t>(size - 1));  // without the terminating null
  return FromWide(buffer);
}

}  // namespace

void FillRegionalNames() {
  RegionalNameTables& names = RegionalNames();
  // The locale numbers its days from Monday (1) to Sunday (7); the tables
  // start with Sunday.
  names.short_day_names[0] = LocaleText(LOCALE_SABBREVDAYNAME7);
  for (int day = 1; day < 7; ++day) {
    names.short_day_names[day] = LocaleText(static_cast<LCTYPE>(LOCALE_SABBREVDAYNAME1 + day - 1));
  }
  for (int month = 0; month < 12; ++month) {
    names.short_month_names[month] = LocaleText(static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + month));
    names.long_month_names[month] = LocaleText(static_cast<LCTYPE>(LOCALE_SMONTHNAME1 + month));
  }
}

}  // namespace win32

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
