// Text type and the small text helpers shared by every module.
#pragma once

#include <cstdint>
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

// Decimal text of a number, with "-" for negative numbers.
Text IntToText(long long value);

// Text of a plain ASCII string (program literals, system messages).
Text AsciiText(std::string_view ascii);

// UTF-8 to UTF-16, lossless for any byte string: a byte that is not part of
// a valid UTF-8 sequence becomes the lone surrogate U+DC80..U+DCFF, and a
// "\" byte becomes U+DC5C when backslash_is_escaped is set (file names on
// POSIX, where "\" is an ordinary name character).
Text Utf8ToText(std::string_view bytes, bool backslash_is_escaped = false);

// The inverse of Utf8ToText: lone surrogates U+DC80..U+DCFF (and U+DC5C)
// go back to their byte; other unpaired surrogates become "?".
std::string TextToUtf8(TextView text);

// Whether a code unit is one of the escapes Utf8ToText makes for raw bytes.
inline bool IsEscapedByte(char16_t c) {
  return c == 0xDC5C || (c >= 0xDC80 && c <= 0xDCFF);
}

// Control characters: U+0000..U+001F and U+007F..U+009F.
inline bool IsControlCharacter(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Removes characters U+0000..U+0020 from both ends.
Text Trim(TextView text);

}  // namespace quenda
