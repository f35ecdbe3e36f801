#include "common/text.h"

namespace quenda {

Text Format(TextView fmt, std::initializer_list<TextView> values) {
  Text result;
  result.reserve(fmt.size() + 64);
  auto next = values.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == u'%' && i + 1 < fmt.size() && (fmt[i + 1] == u's' || fmt[i + 1] == u'd') &&
        next != values.end()) {
      // Values are names and typed input: a control character among them
      // is shown as "?", so that no name can move the cursor, clear the
      // screen or forge a line.
      for (char16_t c : *next++) result.push_back(IsControlCharacter(c) ? u'?' : c);
      ++i;
    } else {
      result.push_back(fmt[i]);
    }
  }
  return result;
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

void AppendCodePoint(Text& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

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

Text Utf8ToText(std::string_view bytes, bool backslash_is_escaped) {
  Text out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(b0 == '\\' && backslash_is_escaped ? char16_t{0xDC5C} : char16_t{b0});
      ++i;
      continue;
    }
    int length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4, cp = b0 & 0x07, minimum = 0x10000;
    }
    bool valid = length > 0 && i + length <= n;
    for (int k = 1; valid && k < length; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) {
        valid = false;
      } else {
        cp = (cp << 6) | (b & 0x3F);
      }
    }
    // Overlong forms, surrogates and values above U+10FFFF are not valid
    // UTF-8: their bytes are kept one by one as escapes.
    if (valid && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (valid) {
      AppendCodePoint(out, cp);
      i += length;
    } else {
      out.push_back(static_cast<char16_t>(0xDC00 + b0));
      ++i;
    }
  }
  return out;
}

std::string TextToUtf8(TextView text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size() && text[i] < 0x80) out.push_back(static_cast<char>(text[i++]));
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                          (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (IsEscapedByte(c)) {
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
