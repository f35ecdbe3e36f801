// UTF-8 to UTF-16 and back: valid characters decode, every other byte
// becomes its escape U+DC80+byte, and the way back gives the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace quenda {
namespace {

// Length 0 means that no character can begin with this byte. The rows take the edges of the
// ranges, such as C2 and DF for two bytes.
TEST(Utf8Test, LeadBytesGiveSequenceLengths) {
  const struct {
    unsigned char lead;
    int length;
  } kRows[] = {
      {0x00, 1}, {0x41, 1}, {0x7F, 1},  // ASCII
      {0x80, 0}, {0xBF, 0},             // continuation bytes
      {0xC0, 0}, {0xC1, 0},             // only overlong forms would follow
      {0xC2, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4},
      {0xF5, 0}, {0xF7, 0}, {0xF8, 0}, {0xFF, 0},  // beyond U+10FFFF
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(Utf8SequenceLength(row.lead), row.length) << "lead byte " << static_cast<int>(row.lead);
  }
}

TEST(Utf8Test, StepDecodesOneCharacterOrTellsWhyNot) {
  using Kind = Utf8Step::Kind;
  const struct {
    const char* what;
    std::string bytes;
    Kind kind;
    char32_t code_point;
    // For an incomplete character this is the number of bytes at hand, for an invalid one the
    // number to give up before decoding goes on. E0 80 gives up 1, as 80 can never follow E0; E2
    // 82 before "A" gives up 2, as both were a good beginning.
    size_t length;
  } kRows[] = {
      {"ASCII", "Az", Kind::kCharacter, U'A', 1},
      {"two bytes", "\xC3\xA4!", Kind::kCharacter, U'ä', 2},
      {"three bytes", "\xE2\x82\xAC", Kind::kCharacter, U'€', 3},
      {"four bytes", "\xF0\x9F\x98\x80", Kind::kCharacter, U'\U0001F600', 4},
      {"highest code point", "\xF4\x8F\xBF\xBF", Kind::kCharacter, U'\U0010FFFF', 4},
      {"last before the surrogates", "\xED\x9F\xBF", Kind::kCharacter, U'\uD7FF', 3},
      {"nothing yet", "", Kind::kIncomplete, 0, 0},
      {"lead byte alone", "\xC3", Kind::kIncomplete, 0, 1},
      {"two of three", "\xE2\x82", Kind::kIncomplete, 0, 2},
      {"three of four", "\xF0\x9F\x98", Kind::kIncomplete, 0, 3},
      {"continuation byte", "\x80", Kind::kInvalid, 0, 1},
      {"byte FF", "\xFF", Kind::kInvalid, 0, 1},
      {"overlong lead C0", "\xC0\x80", Kind::kInvalid, 0, 1},
      {"overlong three bytes", "\xE0\x80", Kind::kInvalid, 0, 1},
      {"overlong four bytes", "\xF0\x8F", Kind::kInvalid, 0, 1},
      {"surrogate", "\xED\xA0", Kind::kInvalid, 0, 1},
      {"above U+10FFFF", "\xF4\x90", Kind::kInvalid, 0, 1},
      {"broken after two", "\xE2\x82" "A", Kind::kInvalid, 0, 2},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const Utf8Step step = DecodeUtf8(row.bytes);
    EXPECT_EQ(step.kind, row.kind);
    EXPECT_EQ(step.code_point, row.code_point);
    EXPECT_EQ(step.length, row.length);
  }
}

// Bytes that come in pieces, cut anywhere, give the same characters as all
// at once: a cut character waits for its rest.
TEST(Utf8Test, StepsOverAStreamCutAnywhereGiveTheSameText) {
  const std::string bytes = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xE0\x80\xED\xA0\x80\xFF" "z";
  // The first and the last cut leave one piece empty, so the whole string in one go is covered
  // too.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    Text text;
    std::string pending;
    const std::string_view whole(bytes);
    for (const std::string_view piece : {whole.substr(0, cut), whole.substr(cut)}) {
      pending += piece;
      size_t used = 0;
      // Characters and invalid bytes have a length of at least 1, so the loop moves on. An
      // incomplete character leaves by the break before its length is added, and used still points
      // at its first byte.
      for (Utf8Step step; used < pending.size(); used += step.length) {
        step = DecodeUtf8(std::string_view(pending).substr(used));
        if (step.kind == Utf8Step::Kind::kIncomplete) break;
        if (step.kind == Utf8Step::Kind::kCharacter) {
          AppendUtf16(text, step.code_point);
        } else {
          for (size_t k = 0; k < step.length; ++k) {
            // The cast keeps the byte in 0 to 255. Where char is signed, FF would otherwise count
            // as -1 and give U+DBFF instead of U+DCFF.
            text.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(pending[used + k])));
          }
        }
      }
      // Only what was decoded goes. Cut after E2, the first piece leaves E2 here, and the second
      // adds 82 AC to complete the euro sign.
      pending.erase(0, used);
    }
    // The bytes end with a whole character, so nothing may be left waiting. A cut-off end would
    // differ here: Utf8ToText escapes it, while the steps keep waiting.
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(text, Utf8ToText(bytes));
  }
}

TEST(Utf8Test, DecodesValidCharactersAndEscapesEveryOtherByte) {
  const struct {
    const char* what;
    std::string bytes;
    Text text;
  } kRows[] = {
      {"ASCII", "abc", u"abc"},
      {"two bytes", "\xC3\xA4", u"ä"},
      {"three bytes", "\xE2\x82\xAC", u"€"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"lead byte F5", "\xF5\x80\x80\x80", u"\xDCF5\xDC80\xDC80\xDC80"},
      {"lead byte F7", "\xF7\xBF\xBF\xBF", u"\xDCF7\xDCBF\xDCBF\xDCBF"},
      {"five-byte form", "\xF8\x88\x80\x80\x80", u"\xDCF8\xDC88\xDC80\xDC80\xDC80"},
      {"overlong two bytes", "\xC0\x80", u"\xDCC0\xDC80"},
      {"overlong C1", "\xC1\xBF", u"\xDCC1\xDCBF"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", u"\xDCF0\xDC8F\xDCBF\xDCBF"},
      {"surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
      {"cut off at the end", "a\xE2\x82", u"a\xDCE2\xDC82"},
      {"next byte looked at afresh", "\xE2" "A\xC3\xA4", u"\xDCE2" u"Aä"},
      {"lone continuation byte", "\x80", u"\xDC80"},
      {"byte FF", "x\xFFy", u"x\xDCFFy"},
      {"backslash", "a\\b", u"a\\b"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Utf8ToText(row.bytes), row.text);
    // The way back is checked for the invalid rows too: the surrogate ED A0 80 must become three
    // escapes, since a plain U+D800 could not give its bytes back.
    EXPECT_EQ(TextToUtf8(row.text), row.bytes);
  }
}

TEST(Utf8Test, BackslashOfAFileNameIsEscapedAndComesBack) {
  // The escape is U+DC00 + 5C, which keeps a backslash inside a name apart from one between names.
  // The literal is split because "b" would otherwise be read as another hex digit.
  EXPECT_EQ(Utf8ToText("a\\b", /*backslash_is_escaped=*/true), u"a\xDC5C" u"b");
  EXPECT_EQ(TextToUtf8(u"a\xDC5C" u"b"), "a\\b");
}

TEST(Utf8Test, SurrogatesThatStandForNoByteBecomeQuestionMarks) {
  EXPECT_EQ(TextToUtf8(u"a\xD800" u"b"), "a?b");
  EXPECT_EQ(TextToUtf8(u"\xDC7F"), "?");
  // A low surrogate before a high one is no pair, so each gives its own question mark.
  EXPECT_EQ(TextToUtf8(u"\xDFFF\xD83D"), "??");
}

TEST(Utf16Test, SurrogatePairIsOneCodePoint) {
  const Text text = u"a\U0001F600\xD800";
  size_t index = 0;
  // Each call moves index past what it read: 0 to 1 for the letter, 1 to 3 for the pair, 3 to 4
  // for the lone surrogate, which comes back as its own value.
  EXPECT_EQ(NextCodePoint(text, index), U'a');
  EXPECT_EQ(NextCodePoint(text, index), U'\U0001F600');
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(NextCodePoint(text, index), char32_t{0xD800});
  EXPECT_EQ(index, text.size());

  Text out;
  AppendUtf16(out, U'ä');
  AppendUtf16(out, U'\U0010FFFF');
  EXPECT_EQ(out, u"ä\U0010FFFF");
}

TEST(FormatTest, ControlCharactersInValuesAreShownAsQuestionMarks) {
  // The rows stand on both sides of the edges: 1F, 7F, 80 and 9F are replaced, while the space, 7E
  // and A0 stay. The NUL is appended as a character because a literal would end at it.
  const struct {
    Text value;
    Text shown;
  } rows[] = {
      {u"plain name.txt", u"plain name.txt"},
      {Text(u"a\x1F") + u" b", u"a? b"},
      {Text(u"\x7E\x7F\x80"), u"~??"},
      {Text(u"\x9F\xA0"), Text(u"?\xA0")},
      {Text(u"a") + u'\0' + u"b", u"a?b"},
      {u"zeile\r\nneu\x1B[2J", u"zeile??neu?[2J"},
      // Long enough for the look at many units at a time, the control
      // character last.
      {Text(40, u'x') + u"\x85", Text(40, u'x') + u"?"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(TextToUtf8(row.shown));
    // Only the inserted value is changed, one mark for each control character; the line break of
    // the format string itself stays.
    EXPECT_EQ(Format(u"Kopiere \"%s\"...\r\n", {row.value}), u"Kopiere \"" + row.shown + u"\"...\r\n");
  }
}

}  // namespace
}  // namespace quenda
