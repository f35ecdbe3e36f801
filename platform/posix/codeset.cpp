// The channels' codeset and the conversions into it and out of it.
#include "platform/posix/codeset.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/text.h"
#include "platform/console.h"

namespace quenda::platform {

namespace posix {
namespace {

// UTF-8 (also for the plain ASCII of the C locale) or another codeset,
// converted through iconv.
constexpr uint32_t kLocaleCodePage = 1;
std::string g_codeset = "UTF-8";
bool g_codeset_is_utf8 = true;

// Converts bytes from one codeset into another; what the target cannot
// hold, or what is no character of the source, becomes one "?". Answers
// false when there is no converter for the pair.
bool ConvertCodeset(std::string_view bytes, const char* to, const char* from, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  const bool from_utf8 = std::strcmp(from, "UTF-8") == 0;
  std::string in(bytes);
  out.assign(in.size() * 4 + 16, '\0');
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    *out_ptr++ = '?';
    --out_left;
    // One "?" for the whole character: a UTF-8 source skips all its bytes.
    size_t skip = 1;
    if (from_utf8) {
      const Utf8Step step = DecodeUtf8(std::string_view(in_ptr, in_left));
      if (step.kind == Utf8Step::Kind::kCharacter) skip = step.length;
    }
    in_ptr += skip;
    in_left -= skip;
  }
  out.resize(out.size() - out_left);
  iconv_close(cd);
  return true;
}

}  // namespace

void InitCodeset() {
  const char* codeset = nl_langinfo(CODESET);
  std::string name = codeset != nullptr ? codeset : "";
  if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII" ||
      name == "UTF-8" || name == "utf8") {
    g_codeset = "UTF-8";
    g_codeset_is_utf8 = true;
  } else {
    g_codeset = name;
    g_codeset_is_utf8 = false;
  }
}

bool CodesetIsUtf8() { return g_codeset_is_utf8; }

std::string EncodeWithCodeset(TextView text, const char* codeset) {
  // The text goes to UTF-8 first; what is no character (escaped bytes of a
  // file name) is shown as "?". Most texts hold none: they go over as they
  // are, without a copy.
  std::string utf8;
  if (std::none_of(text.begin(), text.end(), IsEscapedByte)) {
    utf8 = TextToUtf8(text);
  } else {
    Text shown(text);
    for (char16_t& c : shown) {
      if (IsEscapedByte(c)) c = u'?';
    }
    utf8 = TextToUtf8(shown);
  }
  std::string converted;
  if (std::strcmp(codeset, "UTF-8") == 0 || !ConvertCodeset(utf8, codeset, "UTF-8", converted)) return utf8;
  return converted;
}

Text DecodeWithCodeset(std::string_view bytes, const char* codeset) {
  std::string utf8;
  if (std::strcmp(codeset, "UTF-8") == 0 || !ConvertCodeset(bytes, "UTF-8", codeset, utf8)) {
    return Utf8ToText(bytes);
  }
  return Utf8ToText(utf8);
}

}  // namespace posix

uint32_t ConsoleOutputCodePage() { return posix::CodesetIsUtf8() ? kUtf8CodePage : posix::kLocaleCodePage; }
uint32_t ConsoleInputCodePage() { return ConsoleOutputCodePage(); }
uint32_t AnsiCodePage() { return ConsoleOutputCodePage(); }
uint32_t StreamCodePage() { return AnsiCodePage(); }

std::string EncodeText(TextView text, uint32_t code_page) {
  return posix::EncodeWithCodeset(text, code_page == kUtf8CodePage ? "UTF-8" : posix::g_codeset.c_str());
}

Text DecodeText(std::string_view bytes, uint32_t code_page) {
  return posix::DecodeWithCodeset(bytes, code_page == kUtf8CodePage ? "UTF-8" : posix::g_codeset.c_str());
}

int CharacterLength(uint32_t code_page, unsigned char lead_byte) {
  if (code_page != kUtf8CodePage) return 1;
  return std::max(Utf8SequenceLength(lead_byte), 1);
}

}  // namespace quenda::platform
