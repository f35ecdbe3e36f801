// The channels' conversion into the locale's codeset through iconv.
#include <gtest/gtest.h>

#include <iconv.h>

#include "platform/posix/codeset.h"

namespace quenda::platform::posix {
namespace {

// Opens a converter from UTF-8 and closes it at once; the tests skip where iconv lacks the
// codeset.
bool HasCodeset(const char* codeset) {
  iconv_t cd = iconv_open(codeset, "UTF-8");
  // iconv_open reports failure as -1, not null, and there is then nothing to close.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

TEST(CodesetTest, Utf8ShowsEscapedBytesAsQuestionMarks) {
  Text text = u"Äpfel €";
  // A lone low surrogate carrying the raw byte 0xFF; it has no UTF-8 form.
  text.push_back(char16_t{0xDCFF});
  EXPECT_EQ(EncodeWithCodeset(text, "UTF-8"), "\xC3\x84pfel \xE2\x82\xAC?");
}

TEST(CodesetTest, LatinCodesetTakesUmlautsAndReplacesTheRest) {
  if (!HasCodeset("ISO-8859-1")) GTEST_SKIP() << "no ISO-8859-1 converter on this machine";
  Text text = u"Über ä € 😀 x";
  text.push_back(char16_t{0xDC5C});
  // The emoji is two UTF-16 units but gives one "?". The literal is split because "b" would
  // otherwise extend the hex escape.
  EXPECT_EQ(EncodeWithCodeset(text, "ISO-8859-1"), "\xDC" "ber \xE4 ? ? x?");
  EXPECT_EQ(DecodeWithCodeset("\xDC" "ber \xE4", "ISO-8859-1"), u"Über ä");
}

TEST(CodesetTest, ByteForByteCodesetOfTheWindowsConsole) {
  if (!HasCodeset("CP850")) GTEST_SKIP() << "no CP850 converter on this machine";
  EXPECT_EQ(EncodeWithCodeset(u"ä", "CP850"), "\x84");
}

}  // namespace
}  // namespace quenda::platform::posix
