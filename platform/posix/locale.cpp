/*
 * Upper-cases text one UTF-16 unit at a time, and keeps the day and month names of the process
 * locale. Case mapping opens a UTF-8 locale of its own; the names come from nl_langinfo, so
 * setlocale has to run before FillRegionalNames. That call fills one shared table, which
 * RegionalNames hands out by reference.
 */
#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include "platform/console.h"
#include "platform/posix/posix_util.h"

namespace quenda::platform {

namespace {

// Case mapping needs a UTF-8 locale whatever the process locale is, so that
// "ä" becomes "Ä" also under LANG=C.
locale_t CaseLocale() {
  // Chosen at the first call and kept for the life of the process. A null result is kept too, and
  // UpperCase then maps ASCII alone.
  static locale_t locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "de_DE.UTF-8"}) {
      locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
      if (l != static_cast<locale_t>(nullptr)) return l;
    }
    return static_cast<locale_t>(nullptr);
  }();
  return locale;
}

RegionalNameTables g_names;

// A later nl_langinfo call may overwrite the string, so it is decoded at once.
Text LocaleText(nl_item item) {
  const char* value = nl_langinfo(item);
  return DecodeText(value != nullptr ? value : "", ConsoleOutputCodePage());
}

}  // namespace

namespace posix {

void FillRegionalNames() {
  // ABDAY_1 is Sunday, so index 0 is Sunday and 6 Saturday.
  static const nl_item kShortDays[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
  static const nl_item kShortMonths[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                           ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  static const nl_item kLongMonths[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                          MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  for (int i = 0; i < 7; ++i) g_names.short_day_names[i] = LocaleText(kShortDays[i]);
  for (int i = 0; i < 12; ++i) {
    g_names.short_month_names[i] = LocaleText(kShortMonths[i]);
    g_names.long_month_names[i] = LocaleText(kLongMonths[i]);
  }
}

}  // namespace posix

Text UpperCase(TextView text) {
  Text result(text);
  locale_t locale = CaseLocale();
  for (char16_t& c : result) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates and escaped bytes stay
    if (c < 0x80) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      continue;
    }
    if (locale == static_cast<locale_t>(nullptr)) continue;
    // One unit gives one unit, so the length never changes: 0xE4 becomes 0xC4. A capital that does
    // not fit one unit is dropped and the letter stays.
    const wint_t upper = towupper_l(static_cast<wint_t>(c), locale);
    if (upper < 0x10000 && (upper < 0xD800 || upper > 0xDFFF)) c = static_cast<char16_t>(upper);
  }
  return result;
}

RegionalNameTables& RegionalNames() { return g_names; }

}  // namespace quenda::platform
