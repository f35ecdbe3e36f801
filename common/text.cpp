#include "common/text.h"

namespace quenda {

Text Format(TextView fmt, std::initializer_list<TextView> values) {
  Text result;
  FormatInto(result, fmt, values);
  return result;
}

void FormatInto(Text& result, TextView fmt, std::initializer_list<TextView> values) {
  size_t size = result.size() + fmt.size();
  for (const TextView value : values) size += value.size();
  // Room also for what a line adds after it (an outcome, the line end).
  result.reserve(size + 16);
  auto next = values.begin();
  size_t from = 0;  // the start of the format's text not yet taken
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == u'%' && i + 1 < fmt.size() && (fmt[i + 1] == u's' || fmt[i + 1] == u'd') &&
        next != values.end()) {
      result.append(fmt.substr(from, i - from));
      // Values are names and typed input: a control character among them
      // is shown as "?", so that no name can move the cursor, clear the
      // screen or forge a line.
      const size_t at = result.size();
      const TextView value = *next++;
      result.append(value);
      if (HasControlCharacter(value)) {
        for (size_t k = at; k < result.size(); ++k) {
          if (IsControlCharacter(result[k])) result[k] = u'?';
        }
      }
      ++i;
      from = i + 1;
    }
  }
  result.append(fmt.substr(from));
}

Text IntToText(long long value) {
  // Built from the unsigned magnitude so the most negative value works too.
  unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  Text digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits.insert(digits.begin(), u'-');
  return digits;
}

Text AsciiText(std::string_view ascii) {
  Text result;
  result.reserve(ascii.size());
  for (char c : ascii) result.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return result;
}

namespace {

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

int Utf8SequenceLength(unsigned char lead_byte) {
  if (lead_byte < 0x80) return 1;
  if (lead_byte >= 0xC2 && lead_byte <= 0xDF) return 2;
  if (lead_byte >= 0xE0 && lead_byte <= 0xEF) return 3;
  if (lead_byte >= 0xF0 && lead_byte <= 0xF4) return 4;
  return 0;
}

Utf8Step DecodeUtf8(std::string_view bytes) {
  using Kind = Utf8Step::Kind;
  if (bytes.empty()) return {Kind::kIncomplete, 0, 0};
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const auto length = static_cast<size_t>(Utf8SequenceLength(lead));
  if (length == 0) return {Kind::kInvalid, 0, 1};
  if (length == 1) return {Kind::kCharacter, lead, 1};
  // The second byte's range keeps out the overlong forms (after E0 and F0),
  // the surrogates U+D800..U+DFFF (after ED) and what lies above U+10FFFF
  // (after F4); every other continuation byte is 80..BF.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  static constexpr unsigned char kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code_point = lead & kLeadMask[length];
  for (size_t k = 1; k < length; ++k) {
    if (k == bytes.size()) return {Kind::kIncomplete, 0, k};
    const auto b = static_cast<unsigned char>(bytes[k]);
    if (b < low || b > high) return {Kind::kInvalid, 0, k};
    code_point = (code_point << 6) | (b & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {Kind::kCharacter, code_point, length};
}

void AppendUtf16(Text& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<char16_t>(code_point));
  } else {
    code_point -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
  }
}

char32_t NextCodePoint(TextView text, size_t& index) {
  const char16_t c = text[index++];
  if (c >= 0xD800 && c <= 0xDBFF && index < text.size() && text[index] >= 0xDC00 && text[index] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (static_cast<char32_t>(text[index++]) - 0xDC00);
  }
  return c;
}

Text Utf8ToText(std::string_view bytes, bool backslash_is_escaped) {
  Text out;
  Utf8ToText(bytes, out, backslash_is_escaped);
  return out;
}

void Utf8ToText(std::string_view bytes, Text& out, bool backslash_is_escaped) {
  out.clear();
  // Most names are plain ASCII: unit for unit, in loops without an early
  // exit that the compiler does many bytes at a time.
  unsigned char all = 0;
  for (const char b : bytes) all |= static_cast<unsigned char>(b);
  if (all < 0x80) {
    out.resize(bytes.size());
    char16_t* __restrict to = out.data();
    const char* __restrict from = bytes.data();
    const char16_t backslash = backslash_is_escaped ? char16_t{0xDC5C} : u'\\';
    for (size_t i = 0; i < bytes.size(); ++i) to[i] = from[i] == '\\' ? backslash : static_cast<char16_t>(from[i]);
    return;
  }
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(b0 == '\\' && backslash_is_escaped ? char16_t{0xDC5C} : char16_t{b0});
      ++i;
      continue;
    }
    const Utf8Step step = DecodeUtf8(bytes.substr(i));
    if (step.kind == Utf8Step::Kind::kCharacter) {
      AppendUtf16(out, step.code_point);
      i += step.length;
    } else {
      // Not valid UTF-8: the byte is kept alone as an escape, and the next
      // one is looked at afresh.
      out.push_back(static_cast<char16_t>(0xDC00 + b0));
      ++i;
    }
  }
}

std::string TextToUtf8(TextView text) {
  // Most texts are plain ASCII: byte for byte.
  if (IsAscii(text)) return std::string(text.begin(), text.end());
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t c = NextCodePoint(text, i);
    if (c <= 0xFFFF && IsEscapedByte(static_cast<char16_t>(c))) {
      out.push_back(static_cast<char>(c - 0xDC00));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back('?');
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

Text Trim(TextView text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && text[begin] <= u' ') ++begin;
  while (end > begin && text[end - 1] <= u' ') --end;
  return Text(text.substr(begin, end - begin));
}

}  // namespace quenda
