// The line being written on the terminal: cells counted in the codeset
// written, and the moves back onto the answer field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/screen_line.h"

namespace quenda::platform::posix {
namespace {

TEST(ScreenLineTest, CellsOfUtf8WhateverTheProcessLocale) {
  // The tests run in the C locale, whose own rules know no umlaut.
  const struct {
    const char* name;
    std::vector<std::string> writes;
    long long cell;
  } cases[] = {
      {"letters", {"abc"}, 3},
      {"umlauts one cell each", {"\xc3\x84 \xc3\xb6\xc3\xbc"}, 4},
      {"a byte that is no UTF-8", {"a\xe4" "b"}, 3},
      {"wide characters two cells each", {"\xe6\x97\xa5\xe6\x9c\xac"}, 4},
      {"a combining accent no cell", {"e\xcc\x81"}, 1},
      {"an umlaut cut between two writes", {"a\xc3", "\xa4" "b"}, 3},
      {"a wide character cut in three writes", {"\xe6", "\x97", "\xa5" "b"}, 3},
      {"an overlong form, a cell for each byte", {"\xe0\x80", "\xaf"}, 3},
      {"tab to the next stop", {"ab\tc"}, 9},
      {"backspace", {"abc\b"}, 2},
      {"carriage return", {"abc\r"}, 0},
      {"line end", {"abc\r\n", "de"}, 2},
      {"a line longer than the window goes on counting", {std::string(100, 'x')}, 100},
      {"a wide character at the end of a row opens the next", {std::string(9, 'x'), "\xe6\x97\xa5"}, 12},
  };
  for (const auto& c : cases) {
    ScreenLine line(/*utf8=*/true);
    for (const auto& bytes : c.writes) line.Written(bytes, 10);
    EXPECT_EQ(line.Cell(), c.cell) << c.name;
  }
}

TEST(ScreenLineTest, LinesBeforeTheFieldDoNotCount) {
  ScreenLine line(true);
  for (int i = 0; i < 100000; ++i) line.Written("Kopiere \"a.txt\"...OK.\r\n", 80);
  line.Written("Wahl: J", 80);
  EXPECT_EQ(line.MoveTo(6, 80), "\b");
  EXPECT_EQ(line.Bytes(), "Wahl: J\b");
}

TEST(ScreenLineTest, MovesBackOntoTheLetterJustWritten) {
  const struct {
    const char* name;
    std::string prompt;
    int columns;          // when the letter was written
    int columns_now;      // when the next one is written (a resized window)
    std::string moves;
  } cases[] = {
      {"within the row", "Frage? ", 80, 80, "\b"},
      {"at the start of the next row", std::string(80, 'x'), 80, 80, "\b"},
      // A backspace from the end of a full row lands on different cells in
      // different terminals: the move starts from the row's start.
      {"in the last column", std::string(79, 'x'), 80, 80, "\r\x1b[79C"},
      {"after the window was narrowed", std::string(100, 'x'), 120, 60, "\b"},
      {"after the window was narrowed to end behind it", std::string(100, 'x'), 120, 101, "\r\x1b[100C"},
      {"after the window was widened", std::string(100, 'x'), 120, 200, "\b"},
  };
  for (const auto& c : cases) {
    ScreenLine line(true);
    const long long field = static_cast<long long>(c.prompt.size());
    line.Written(c.prompt, c.columns);
    line.Written("J", c.columns);
    line.MoveTo(field, c.columns);
    line.Written("N", c.columns_now);
    EXPECT_EQ(line.MoveTo(field, c.columns_now), c.moves) << c.name;
    EXPECT_EQ(line.Cell(), field) << c.name;
  }
}

TEST(ScreenLineTest, MovesToAnotherRowOfTheLine) {
  ScreenLine line(true);
  line.Written("0123456789", 4);  // rows "0123", "4567", "89"
  EXPECT_EQ(line.MoveTo(1, 4), "\x1b[2A\r\x1b[1C");
  EXPECT_EQ(line.MoveTo(9, 4), "\x1b[2B\r\x1b[1C");
}

TEST(ScreenLineTest, EndedByTheTerminal) {
  ScreenLine line(true);
  line.Written("Neue Zieldatei: ", 80);
  EXPECT_EQ(line.Bytes(), "Neue Zieldatei: ");
  line.Ended();
  EXPECT_EQ(line.Cell(), 0);
  EXPECT_EQ(line.Bytes(), "");
}

}  // namespace
}  // namespace quenda::platform::posix
