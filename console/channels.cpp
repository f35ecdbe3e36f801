#include "console/channels.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"

namespace quenda {

OutputChannel::OutputChannel(Sink sink, uint32_t code_page, bool char_device, bool lf_line_ends)
    : sink_(std::move(sink)), code_page_(code_page), char_device_(char_device), lf_line_ends_(lf_line_ends) {}

OutputChannel::OutputChannel(TextSink sink, bool lf_line_ends)
    : text_sink_(std::move(sink)), lf_line_ends_(lf_line_ends) {}

namespace {

// Leaves out each CR before an LF in text from position from on. CR and LF
// are the same units in the text and the same bytes in every code page
// written here.
template <typename String>
void DropCrBeforeLf(String& text, size_t from) {
  size_t kept = from;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[kept++] = text[i];
  }
  text.resize(kept);
}

}  // namespace

void OutputChannel::Append(TextView text) {
  if (text.empty()) return;
  if (text_sink_) {
    const size_t at = pending_text_.size();
    pending_text_ += text;
    if (lf_line_ends_) DropCrBeforeLf(pending_text_, at);
    return;
  }
  if (code_page_ == platform::kUtf8CodePage) {
    // Plain ASCII, as most lines are, is its own UTF-8: it goes into the
    // buffer as it is, without a converted copy. A line's own end CR LF is
    // dropped to LF without a look at every unit; a text with another CR
    // in it is converted as any other.
    size_t end = text.size();
    const bool line_end = lf_line_ends_ && end >= 2 && text[end - 2] == u'\r' && text[end - 1] == u'\n';
    if (line_end) end -= 2;
    uint16_t all = 0;
    uint16_t cr = 0;
    for (size_t i = 0; i < end; ++i) {
      all |= text[i];
      cr |= static_cast<uint16_t>(text[i] == u'\r');
    }
    if (all < 0x80 && !(cr != 0 && lf_line_ends_)) {
      AppendAscii(text.substr(0, end));
      if (line_end) AppendAscii(u"\n");
      return;
    }
  }
  std::string bytes = platform::EncodeText(text, code_page_);
  if (lf_line_ends_) DropCrBeforeLf(bytes, 0);
  for (size_t done = 0; done < bytes.size();) {
    const size_t piece = std::min(bytes.size() - done, kBufferSize - used_);
    std::memcpy(buffer_ + used_, bytes.data() + done, piece);
    used_ += piece;
    done += piece;
    if (used_ == kBufferSize) WriteBuffer();
  }
}

void OutputChannel::AppendAscii(TextView text) {
  while (!text.empty()) {
    const size_t piece = std::min(text.size(), kBufferSize - used_);
    // The buffer is no part of the text: the compiler may copy many units
    // at a time.
    char* __restrict out = buffer_ + used_;
    const char16_t* __restrict in = text.data();
    for (size_t i = 0; i < piece; ++i) out[i] = static_cast<char>(in[i]);
    used_ += piece;
    text.remove_prefix(piece);
    if (used_ == kBufferSize) WriteBuffer();
  }
}

void OutputChannel::EndWrite() {
  if (char_device_) WriteBuffer();
}

void OutputChannel::Flush() { WriteBuffer(); }

uint32_t OutputChannel::TakeError() {
  const uint32_t error = error_;
  error_ = 0;
  return error;
}

void OutputChannel::WriteBuffer() {
  if (text_sink_) {
    if (pending_text_.empty()) return;
    const uint32_t error = text_sink_(pending_text_);
    if (error != 0) error_ = error;
    pending_text_.clear();
    return;
  }
  if (used_ == 0) return;
  const uint32_t error = sink_(buffer_, used_);
  if (error != 0) error_ = error;
  used_ = 0;  // emptied whether or not the write succeeded
}

namespace {

bool IsUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Utf8Step step = DecodeUtf8(bytes);
    if (step.kind != Utf8Step::Kind::kCharacter) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

}  // namespace

InputChannel::InputChannel(Source source, uint32_t code_page, uint32_t fallback_code_page)
    : source_(std::move(source)), code_page_(code_page), fallback_code_page_(fallback_code_page) {}

InputChannel::InputChannel(TextSource source) : text_source_(std::move(source)) {}

int InputChannel::PeekByte() {
  if (position_ == size_) {
    if (ended_) return -1;
    uint32_t error = 0;
    const long n = text_source_ ? text_source_(units_, kBufferSize, error) : source_(buffer_, kBufferSize, error);
    if (n < 0) {
      error_ = error;
      return -2;
    }
    if (n == 0) {
      ended_ = true;
      return -1;
    }
    size_ = static_cast<size_t>(n);
    position_ = 0;
    if (at_start_ && !text_source_ && code_page_ == platform::kUtf8CodePage && size_ >= 3 &&
        std::memcmp(buffer_, "\xEF\xBB\xBF", 3) == 0) {
      position_ = 3;  // the byte order mark of a UTF-8 file is no answer
      if (position_ == size_) {
        at_start_ = false;
        return PeekByte();
      }
    }
    at_start_ = false;
  }
  const int b = text_source_ ? units_[position_] : static_cast<unsigned char>(buffer_[position_]);
  if (b == 26) {  // Ctrl+Z ends the input
    ended_ = true;
    position_ = size_ = 0;
    return -1;
  }
  return b;
}

int InputChannel::NextByte() {
  const int b = PeekByte();
  if (b >= 0) ++position_;
  return b;
}

bool InputChannel::ReadLine(Text& line, uint32_t& error) {
  line.clear();
  pending_low_surrogate_ = 0;
  std::string bytes;
  Text units;  // from a text source
  for (;;) {
    const int b = NextByte();
    if (b == -2) {
      error = error_;
      error_ = 0;
      return false;
    }
    if (b == -1 || b == '\n') break;
    if (b == '\r') continue;  // CR LF ends the line at its LF; a lone CR is left out
    if (text_source_) {
      units.push_back(static_cast<char16_t>(b));
    } else {
      bytes.push_back(static_cast<char>(b));
    }
  }
  if (text_source_) {
    line = std::move(units);
  } else if (fallback_code_page_ != 0 && code_page_ == platform::kUtf8CodePage && !IsUtf8(bytes)) {
    line = platform::DecodeText(bytes, fallback_code_page_);
  } else {
    line = platform::DecodeText(bytes, code_page_);
  }
  return true;
}

bool InputChannel::ReadChar(char16_t& character) {
  if (pending_low_surrogate_ != 0) {
    character = pending_low_surrogate_;
    pending_low_surrogate_ = 0;
    return true;
  }
  const int b = NextByte();
  if (b < 0) return false;
  if (b == '\r' || b == '\n') {
    if (b == '\r' && PeekByte() == '\n') ++position_;
    character = 13;
    return true;
  }
  if (text_source_) {
    character = static_cast<char16_t>(b);
    return true;
  }
  std::string bytes(1, static_cast<char>(b));
  const int length = platform::CharacterLength(code_page_, static_cast<unsigned char>(b));
  for (int i = 1; i < length; ++i) {
    const int next = PeekByte();
    if (next < 0) break;
    // In UTF-8 a byte that does not continue the character is left for later.
    if (code_page_ == platform::kUtf8CodePage &&
        DecodeUtf8(bytes + static_cast<char>(next)).kind == Utf8Step::Kind::kInvalid) {
      break;
    }
    bytes.push_back(static_cast<char>(NextByte()));
  }
  const Text decoded = platform::DecodeText(bytes, code_page_);
  character = decoded.empty() ? char16_t{0xFFFD} : decoded[0];
  if (decoded.size() > 1) pending_low_surrogate_ = decoded[1];
  return true;
}

}  // namespace quenda
