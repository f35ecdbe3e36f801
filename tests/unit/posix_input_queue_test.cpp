// The one queue of terminal input: keys from its front, the typed-ahead
// part of a line from the same bytes.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/posix/input_queue.h"

namespace quenda::platform::posix {
namespace {

// A terminal that sends its chunks one per read and then ends; a chunk
// marked late comes only to a read that may wait. It notes how long each
// read was allowed to wait.
struct Chunk {
  std::string bytes;
  bool late = false;
};
struct ScriptedTerminal {
  std::deque<Chunk> chunks;
  std::vector<int> waits;
  InputQueue::Source Source() {
    return [this](std::string& bytes, int timeout_ms) {
      waits.push_back(timeout_ms);
      if (chunks.empty()) return timeout_ms >= 0;  // nothing came in time, or the input ended
      if (chunks.front().late && timeout_ms == 0) return true;
      bytes += chunks.front().bytes;
      chunks.pop_front();
      return true;
    };
  }
};

char16_t NextCharacter(InputQueue& queue) {
  InputEvent event;
  EXPECT_TRUE(queue.Next(event));
  return event.character;
}

TEST(InputQueueTest, KeysAndLinesTakeTurnsOnTheSameBytes) {
  // An answer, a new name and the next answer typed in one go.
  ScriptedTerminal terminal;
  terminal.chunks = {{"u\rneu.txt\rb"}};
  InputQueue queue(terminal.Source());
  EXPECT_EQ(NextCharacter(queue), u'u');
  EXPECT_EQ(NextCharacter(queue), 13);
  EXPECT_EQ(queue.TakeLine(LineRules{}), "neu.txt\n");
  EXPECT_EQ(NextCharacter(queue), u'b');
  InputEvent event;
  EXPECT_FALSE(queue.Next(event));  // the input has ended
}

TEST(InputQueueTest, EscapeAmongPendingKeysIsFoundAndTheKeyAfterItStays) {
  ScriptedTerminal terminal;
  terminal.chunks = {{"ab\x1b" "c"}};
  InputQueue queue(terminal.Source());
  // What the Escape poll does: take pending keys up to the first Escape.
  bool found = false;
  while (!found && queue.Pending() > 0) {
    InputEvent event;
    ASSERT_TRUE(queue.Next(event));
    found = event.virtual_key == kVkEscape;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(queue.Pending(), 1u);
  EXPECT_EQ(NextCharacter(queue), u'c');
}

TEST(InputQueueTest, TheRestOfASequenceIsWaitedForOnce) {
  const struct {
    const char* name;
    std::deque<Chunk> chunks;
    uint16_t virtual_key;
  } cases[] = {
      {"arrow whose rest comes a moment later", {{"\x1b"}, {"[A", /*late=*/true}}, 0x26},
      {"lone escape", {{"\x1b"}}, kVkEscape},
  };
  for (const auto& c : cases) {
    ScriptedTerminal terminal;
    terminal.chunks = c.chunks;
    InputQueue queue(terminal.Source());
    EXPECT_EQ(queue.Pending(), 1u) << c.name;
    InputEvent event;
    ASSERT_TRUE(queue.Next(event)) << c.name;
    EXPECT_EQ(event.virtual_key, c.virtual_key) << c.name;
    // Taking the key that Pending decoded waits no second time.
    int sequence_waits = 0;
    for (int wait : terminal.waits) sequence_waits += wait == InputQueue::kSequenceWaitMs;
    EXPECT_EQ(sequence_waits, 1) << c.name;
  }
}

TEST(InputQueueTest, ACharacterOutsideTheBmpIsTwoEventsOfOneKey) {
  ScriptedTerminal terminal;
  terminal.chunks = {{"\xf0\x9f\x98\x80x"}};
  InputQueue queue(terminal.Source());
  EXPECT_EQ(queue.Pending(), 2u);
  EXPECT_EQ(NextCharacter(queue), 0xD83D);
  EXPECT_EQ(queue.Pending(), 1u);
  EXPECT_EQ(NextCharacter(queue), 0xDE00);
  EXPECT_EQ(NextCharacter(queue), u'x');
}

TEST(InputQueueTest, TypedAheadLineFollowsTheTerminalsLineRules) {
  LineRules ignore_cr;
  ignore_cr.ignore_cr = true;
  LineRules cr_is_a_character;
  cr_is_a_character.cr_ends_line = false;
  const struct {
    const char* name;
    std::string typed;
    LineRules rules;
    std::string line;
    std::string left;  // the keys that stay pending
  } cases[] = {
      {"Enter ends the line", "neu.txt\rx", LineRules{}, "neu.txt\n", "x"},
      {"line feed ends it too", "neu.txt\nx", LineRules{}, "neu.txt\n", "x"},
      {"no line end yet", "neu", LineRules{}, "neu", ""},
      {"backspace erases", "neux\x7f.txt\r", LineRules{}, "neu.txt\n", ""},
      {"backspace erases a whole umlaut", "ne\xc3\xa4\x7f\x7fu\r", LineRules{}, "nu\n", ""},
      {"backspace at the start does nothing", "\x7f" "a\r", LineRules{}, "a\n", ""},
      {"CR ignored", "a\rb\n", ignore_cr, "ab\n", ""},
      {"CR kept as a character", "a\rb", cr_is_a_character, "a\rb", ""},
  };
  for (const auto& c : cases) {
    ScriptedTerminal terminal;
    terminal.chunks = {{c.typed}};
    InputQueue queue(terminal.Source());
    queue.TakeIn();
    EXPECT_EQ(queue.TakeLine(c.rules), c.line) << c.name;
    std::string left;
    while (queue.Pending() > 0) left += static_cast<char>(NextCharacter(queue));
    EXPECT_EQ(left, c.left) << c.name;
  }
}

}  // namespace
}  // namespace quenda::platform::posix
