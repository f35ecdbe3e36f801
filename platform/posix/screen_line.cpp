#include "platform/posix/screen_line.h"

#include <wchar.h>

#include <algorithm>

#include "platform/posix/posix_util.h"
#include "common/text.h"

namespace quenda::platform::posix {

namespace {

// Cells a character takes on the terminal: two for a wide one, none for a
// combining one, one for what the system cannot tell.
int CellsOf(wchar_t c, bool utf8) {
  int width = 1;
  if (!utf8) {
    width = wcwidth(c);  // the process locale is the codeset written
  } else if (const locale_t utf8_locale = Utf8Locale(); utf8_locale != static_cast<locale_t>(nullptr)) {
    const locale_t before = uselocale(utf8_locale);
    width = wcwidth(c);
    uselocale(before);
  }
  return width < 0 ? 1 : width;
}

}  // namespace

void ScreenLine::Written(std::string_view bytes, int columns) {
  columns = std::max(columns, 1);
  const size_t last_lf = bytes.rfind('\n');
  if (last_lf == std::string_view::npos) {
    bytes_.append(bytes);
  } else {
    bytes_.assign(bytes.substr(last_lf + 1));
  }

  std::string data = std::move(partial_);
  partial_.clear();
  data.append(bytes);
  if (utf8_) {
    for (size_t i = 0; i < data.size();) {
      const Utf8Step step = DecodeUtf8(std::string_view(data).substr(i));
      if (step.kind == Utf8Step::Kind::kIncomplete) {
        // A character cut at the end of the bytes waits for its rest.
        partial_ = data.substr(i);
        return;
      }
      if (step.kind == Utf8Step::Kind::kCharacter) {
        Unit(step.code_point, columns);
        i += step.length;
      } else {
        // A byte that is no part of a character comes as its escape and
        // shows as one replacement character.
        Unit(char32_t{0xDC00} + static_cast<unsigned char>(data[i]), columns);
        ++i;
      }
    }
    return;
  }
  size_t i = 0;
  while (i < data.size()) {
    wchar_t c = 0;
    const size_t used = std::mbrtowc(&c, data.data() + i, data.size() - i, &state_);
    if (used == static_cast<size_t>(-2)) break;  // the state keeps the bytes until the rest comes
    if (used == static_cast<size_t>(-1) || used == 0) {
      state_ = std::mbstate_t{};
      Unit(static_cast<unsigned char>(data[i]), columns);
      ++i;
    } else {
      Unit(static_cast<char32_t>(c), columns);
      i += used;
    }
  }
}

bool ScreenLine::WrapPending(int columns) const { return wrap_pending_ && cell_ > 0 && cell_ % columns == 0; }

void ScreenLine::Unit(char32_t c, int columns) {
  // The cell the cursor is on: after a full row it still shows on that row.
  const long long at = WrapPending(columns) ? cell_ - 1 : cell_;
  if (c == '\n') {
    cell_ = 0;
  } else if (c == '\r') {
    cell_ = at / columns * columns;
  } else if (c == '\b') {
    if (at < cell_ || cell_ % columns != 0) --cell_;
  } else if (c == '\t') {
    const long long column = at % columns;
    cell_ = at - column + std::min<long long>(columns - 1, (column / 8 + 1) * 8);
  } else if (c < 0x20 || c == 0x7F) {
    return;  // no visible effect
  } else {
    const int width = c < 0x7F ? 1 : CellsOf(static_cast<wchar_t>(c), utf8_);
    if (width == 0) return;
    // A wide character that does not fit at the end of a row opens the next.
    const long long column = cell_ % columns;
    if (column + width > columns) cell_ += columns - column;
    cell_ += width;
    wrap_pending_ = cell_ % columns == 0;
    return;
  }
  wrap_pending_ = false;
}

std::string ScreenLine::MoveTo(long long cell, int columns) {
  columns = std::max(columns, 1);
  const bool pending = WrapPending(columns);
  const long long at = pending ? cell_ - 1 : cell_;
  const long long row = at / columns;
  const long long column = at % columns;
  const long long target_row = cell / columns;
  const long long target_column = cell % columns;
  std::string moves;
  if (!pending && target_row == row && target_column <= column) {
    // Back within the row: relative, so that it holds whatever the terminal
    // did to the row before (a resized window rewraps it).
    moves.assign(static_cast<size_t>(column - target_column), '\b');
  } else {
    // Back from the end of a full row, where a backspace lands on different
    // cells in different terminals, or to another row: up or down, then
    // from the row's start.
    if (row != target_row) {
      moves += "\x1b[" + std::to_string(row > target_row ? row - target_row : target_row - row) +
               (row > target_row ? "A" : "B");
    }
    moves += '\r';
    if (target_column > 0) moves += "\x1b[" + std::to_string(target_column) + "C";
  }
  cell_ = cell;
  wrap_pending_ = false;
  bytes_ += moves;
  return moves;
}

void ScreenLine::Ended() {
  cell_ = 0;
  wrap_pending_ = false;
  bytes_.clear();
  partial_.clear();
  state_ = std::mbstate_t{};
}

}  // namespace quenda::platform::posix
