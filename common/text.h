// Text type and the small text helpers shared by every module.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quenda {

// Every text of the program is UTF-16.
using Text = std::u16string;
using TextView = std::u16string_view;

// Replaces each "%s" and "%d" of fmt, left to right, by the next value,
// with every control character of a value shown as "?". Placeholders
// without a value are left as they stand.
Text Format(TextView fmt, std::initializer_list<TextView> values);
// The same appended to out, which keeps its room for the next.
void FormatInto(Text& out, TextView fmt, std::initializer_list<TextView> values);

// Decimal text of a number, with "-" for negative numbers.
Text IntToText(long long value);

// Text of a plain ASCII string (program literals, system messages).
Text AsciiText(std::string_view ascii);

// The length of the UTF-8 sequence that a byte begins: 1 for ASCII, 2 to 4
// for the lead bytes C2..F4, 0 for a byte that begins none (the
// continuation bytes 80..BF, C0, C1 and F5..FF).
int Utf8SequenceLength(unsigned char lead_byte);

// One step of UTF-8 decoding, fit for a stream of bytes that may end inside
// a character. The one decoder of the program: overlong forms, encoded
// surrogates and values above U+10FFFF are invalid everywhere.
struct Utf8Step {
  enum class Kind {
    kCharacter,   // code_point, from length bytes
    kInvalid,     // the length bytes begin no valid character (at least one)
    kIncomplete,  // the length bytes are a valid start of one; more may come
  };
  Kind kind = Kind::kIncomplete;
  char32_t code_point = 0;
  size_t length = 0;
};

// Decodes the character at the start of bytes. A byte that rules a
// character out (a wrong continuation byte, one that makes it overlong, a
// surrogate or too large) ends kInvalid at once, without waiting for more.
// At the end of a stream, kIncomplete bytes are invalid too.
Utf8Step DecodeUtf8(std::string_view bytes);

// Appends a code point as UTF-16: a surrogate pair above U+FFFF.
void AppendUtf16(Text& out, char32_t code_point);

// The character at text[index], a surrogate pair taken as one code point and
// any other unit (a lone surrogate too) as itself; index moves past it.
char32_t NextCodePoint(TextView text, size_t& index);

// UTF-8 to UTF-16, lossless for any byte string: a byte that is not part of
// a valid UTF-8 sequence becomes the lone surrogate U+DC80..U+DCFF, and a
// "\" byte becomes U+DC5C when backslash_is_escaped is set (file names on
// POSIX, where "\" is an ordinary name character).
Text Utf8ToText(std::string_view bytes, bool backslash_is_escaped = false);
// The same into out, which keeps its room for the next.
void Utf8ToText(std::string_view bytes, Text& out, bool backslash_is_escaped = false);

// The inverse of Utf8ToText: lone surrogates U+DC80..U+DCFF (and U+DC5C)
// go back to their byte; other unpaired surrogates become "?".
std::string TextToUtf8(TextView text);

// Whether every code unit of text is ASCII: one pass without an early exit,
// which the compiler does many units at a time.
inline bool IsAscii(TextView text) {
  char16_t all = 0;
  for (const char16_t c : text) all |= c;
  return all < 0x80;
}

// Whether a code unit is one of the escapes Utf8ToText makes for raw bytes.
inline bool IsEscapedByte(char16_t c) {
  return c == 0xDC5C || (c >= 0xDC80 && c <= 0xDCFF);
}

// Control characters: U+0000..U+001F and U+007F..U+009F.
inline bool IsControlCharacter(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Whether text holds a control character: one pass without an early exit,
// which the compiler does many units at a time.
inline bool HasControlCharacter(TextView text) {
  // In units as wide as the text's: eight of them in one step.
  uint16_t any = 0;
  for (const char16_t c : text) {
    any |= static_cast<uint16_t>((c < 0x20) | (static_cast<uint16_t>(c - 0x7F) <= 0x20));
  }
  return any != 0;
}

// a followed by b, made in one piece.
inline Text Joined(TextView a, TextView b) {
  Text joined;
  joined.reserve(a.size() + b.size());
  joined.append(a);
  joined.append(b);
  return joined;
}

// Whether two texts are the same, unit for unit: compared as bytes, at once.
inline bool SameText(TextView a, TextView b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

// Removes characters U+0000..U+0020 from both ends.
Text Trim(TextView text);

}  // namespace quenda
