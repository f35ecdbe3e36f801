// The bytes a terminal has sent that the program has not taken yet: one
// queue for keys and lines, so that nothing typed ahead is lost when the
// program goes from keys to a line and back. Keys are decoded from its
// front one at a time; a line takes its typed-ahead part from there.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"

namespace quenda::platform::posix {

// How the terminal takes typed bytes into a line (its settings for line
// input); the queue applies them to bytes typed ahead in key mode.
struct LineRules {
  bool ignore_cr = false;  // a CR is dropped
  bool cr_ends_line = true;  // a CR ends the line as LF does
  int erase = 0x7F;  // the byte that erases the character before it; -1: none
  bool utf8 = true;  // a character may have several bytes
};

class InputQueue {
 public:
  // Appends to bytes what the terminal sends, waiting up to timeout_ms for
  // the first of them (-1: until some come, 0: not at all). Answers false at
  // the end of the input.
  using Source = std::function<bool(std::string& bytes, int timeout_ms)>;

  // How long the rest of a begun escape or UTF-8 sequence is waited for: a
  // terminal sends the bytes of one key together.
  static constexpr int kSequenceWaitMs = 30;

  explicit InputQueue(Source source);

  // Takes in what the terminal has sent, without waiting.
  void TakeIn();

  // The number of events of the next key (0 when none is pending), without
  // taking it. Takes in what has arrived; waits only for the rest of a
  // sequence already begun.
  size_t Pending();

  // Takes the next key event, waiting for it; false at the end of the input.
  bool Next(InputEvent& event);

  // Takes the typed-ahead part of a line: the pending bytes up to and
  // including the first line end (as LF), or all of them when none has come
  // yet, with the rules applied (an erased character is gone).
  std::string TakeLine(const LineRules& rules);

 private:
  // Decodes the key at the front of the bytes into front_.
  void DecodeFront();

  Source source_;
  std::string bytes_;
  // The key at the front of bytes_ once decoded: its events and its length.
  std::vector<InputEvent> front_;
  size_t front_length_ = 0;
  // Events of a key already taken whose first event has been handed out
  // (the low half of a surrogate pair).
  std::deque<InputEvent> rest_;
};

}  // namespace quenda::platform::posix
