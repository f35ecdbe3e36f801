// The line the program is writing on the terminal: where the cursor stands
// in it and what it holds.
//
// The cursor is counted in cells from the start of the line; a line longer
// than the window goes on counting, as the terminal wraps it. There are no
// rows: the choice field only ever goes back within its own line, so
// neither the number of lines written before nor a window resized while the
// field waits can move it. Characters are measured in the codeset the
// program writes, not by the rules of the process locale.
#pragma once

#include <cwchar>
#include <string>
#include <string_view>

namespace quenda::platform::posix {

class ScreenLine {
 public:
  explicit ScreenLine(bool utf8) : utf8_(utf8) {}

  // Follows bytes written to the terminal; columns is the window's width.
  void Written(std::string_view bytes, int columns);

  // The cell where the next character goes.
  long long Cell() const { return cell_; }

  // The bytes that put the cursor on another cell of the line (usually the
  // one just written); they are taken as written.
  std::string MoveTo(long long cell, int columns);

  // What the line holds, cursor moves included: written again from the
  // start of a row, it shows the line as it is, the cursor where it is.
  const std::string& Bytes() const { return bytes_; }

  // The terminal ended the line itself (its echo of a typed line).
  void Ended();

 private:
  // Whether the cursor waits after the last cell of a full row.
  bool WrapPending(int columns) const;
  // Follows one character or control character.
  void Unit(char32_t c, int columns);

  bool utf8_;
  long long cell_ = 0;
  // After the last cell of a row the terminal keeps the cursor there until
  // the next character, which opens the next row.
  bool wrap_pending_ = false;
  std::string bytes_;
  // The first bytes of a character whose rest comes with the next write.
  std::string partial_;
  std::mbstate_t state_{};
};

}  // namespace quenda::platform::posix
