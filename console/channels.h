// The buffered text channels over standard output and standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/text.h"

namespace quenda {

// Text to standard output: converted into one code page, collected in a
// 128-byte buffer that is written when full, and written out at the end of
// every write on a character device. A console that takes UTF-16 text gets
// each write whole, unconverted, in one call at its end. A failed write is
// kept as the error state until it is taken.
class OutputChannel {
 public:
  // Writes bytes; answers 0 or the system error code.
  using Sink = std::function<uint32_t(const char*, size_t)>;
  // Writes UTF-16 text; answers 0 or the system error code.
  using TextSink = std::function<uint32_t(TextView)>;
  static constexpr size_t kBufferSize = 128;

  // With lf_line_ends, a line end CR LF in the text is written as LF alone
  // (POSIX files, pipes and terminals).
  OutputChannel(Sink sink, uint32_t code_page, bool char_device, bool lf_line_ends = false);
  explicit OutputChannel(TextSink sink, bool lf_line_ends = false);

  // Converts the text and appends its bytes.
  void Append(TextView text);
  // The end of one write: a character device gets the pending bytes now.
  void EndWrite();
  // Writes what is pending (the end of the process).
  void Flush();
  // Answers the error state and clears it (0 when no write failed).
  uint32_t TakeError();

 private:
  void WriteBuffer();
  // Appends ASCII text byte for byte.
  void AppendAscii(TextView text);

  Sink sink_;
  TextSink text_sink_;  // set for a console that takes text
  uint32_t code_page_ = 0;
  bool char_device_ = true;
  bool lf_line_ends_ = false;
  char buffer_[kBufferSize];
  size_t used_ = 0;
  Text pending_text_;  // what a text sink gets at the end of the write
  uint32_t error_ = 0;
};

// Text from standard input: plain reads into a 128-byte buffer, converted
// from one code page, or UTF-16 text read from a console that gives it. The
// end of the input, a broken pipe and a Ctrl+Z character all end the input.
class InputChannel {
 public:
  // Reads up to size bytes: the count, 0 at the end, -1 with the error code.
  using Source = std::function<long(char*, size_t, uint32_t&)>;
  // The same for UTF-16 units.
  using TextSource = std::function<long(char16_t*, size_t, uint32_t&)>;
  static constexpr size_t kBufferSize = 128;

  // With a fallback code page, a line that is no UTF-8 in a UTF-8 channel
  // is taken in the fallback instead. A UTF-8 channel passes over a byte
  // order mark at the start of its input.
  InputChannel(Source source, uint32_t code_page, uint32_t fallback_code_page = 0);
  explicit InputChannel(TextSource source);

  // One line without its line end; false when a read failed (error holds
  // its code). At the end of the input the line is empty.
  bool ReadLine(Text& line, uint32_t& error);

  // The next character; CR LF, CR and LF are one Enter (13). False at the
  // end of the input or when a read failed.
  bool ReadChar(char16_t& character);

 private:
  // The next byte (or UTF-16 unit from a text source), -1 at the end, -2
  // on a failed read.
  int NextByte();
  int PeekByte();

  Source source_;
  TextSource text_source_;  // set for a console that gives text
  uint32_t code_page_ = 0;
  uint32_t fallback_code_page_ = 0;
  bool at_start_ = true;  // nothing read yet: a byte order mark may come
  char buffer_[kBufferSize];
  char16_t units_[kBufferSize];
  size_t size_ = 0;
  size_t position_ = 0;
  bool ended_ = false;
  uint32_t error_ = 0;
  char16_t pending_low_surrogate_ = 0;
};

}  // namespace quenda
