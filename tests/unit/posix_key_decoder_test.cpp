// Terminal bytes to key events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/key_decoder.h"

namespace quenda::platform::posix {
namespace {

// Holds the two event fields the tests compare. The defaulted equality is what lets EXPECT_EQ
// compare whole vectors of keys. A character is one UTF-16 unit, so one outside the BMP takes two
// entries.
struct Key {
  uint16_t vk;
  char16_t ch;
  bool operator==(const Key&) const = default;
};

// Decodes from the first unused byte until all are used up. With at_end true, a cut-off tail
// becomes a key instead of a request for more bytes.
std::vector<Key> DecodeAll(const std::string& bytes) {
  std::vector<InputEvent> events;
  size_t used = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  while (used < bytes.size()) {
    const size_t n = DecodeKey(data + used, bytes.size() - used, /*at_end=*/true, events);
    // A return of 0 uses nothing, so going on would repeat the same call forever. After the break
    // the missing keys show up as a mismatch in the caller's comparison.
    if (n == 0) break;
    used += n;
  }
  std::vector<Key> keys;
  for (const auto& e : events) {
    EXPECT_EQ(e.event_type, kKeyEventType);
    EXPECT_TRUE(e.key_down);
    keys.push_back({e.virtual_key, e.character});
  }
  return keys;
}

// A virtual key of 0 means the character has none, a character of 0 that the key types nothing.
// {0, 0} is a sequence swallowed whole, so that the "15~" of F5 does not turn up as typed text.
// Literals such as "\x1b" "c" are split because the c would otherwise be read as another hex
// digit. For the emoji U+1F600, less 0x10000 leaves 0xF600, whose upper and lower ten bits give
// 0xD83D and 0xDE00.
TEST(KeyDecoderTest, BytesToKeys) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
  } cases[] = {
      {"letters", "aZ", {{'A', u'a'}, {'Z', u'Z'}}},
      {"enter from CR and LF", "\r\n", {{13, 13}, {13, 13}}},
      {"DEL is backspace", "\x7f", {{8, 8}}},
      {"lone escape", "\x1b", {{27, 27}}},
      {"two escapes", "\x1b\x1b", {{27, 27}, {27, 27}}},
      {"escape then letter", "\x1b" "c", {{27, 27}, {'C', u'c'}}},
      {"escape then enter", "\x1b\r", {{27, 27}, {13, 13}}},
      {"letters around escape", "ab\x1b" "c", {{'A', u'a'}, {'B', u'b'}, {27, 27}, {'C', u'c'}}},
      {"escape then umlaut", "\x1b\xc3\xa4", {{27, 27}, {0, u'ä'}}},
      {"escape then arrow", "\x1b\x1b[A", {{27, 27}, {0x26, 0}}},
      {"arrow up", "\x1b[A", {{0x26, 0}}},
      {"arrow in SS3 form", "\x1bOB", {{0x28, 0}}},
      {"F5", "\x1b[15~", {{0, 0}}},
      {"shift F3 with parameters", "\x1b[1;2R", {{0, 0}}},
      {"linux console F1", "\x1b[[A", {{0, 0}}},
      {"arrow then letter", "\x1b[Cx", {{0x27, 0}, {'X', u'x'}}},
      // The editing keys of a line, in the forms terminals send them.
      {"home and end as xterm sends them", "\x1b[H\x1b[F", {{0x24, 0}, {0x23, 0}}},
      {"home and end in SS3 form", "\x1bOH\x1bOF", {{0x24, 0}, {0x23, 0}}},
      {"home and end as VT220 and the Linux console", "\x1b[1~\x1b[4~", {{0x24, 0}, {0x23, 0}}},
      {"home and end as rxvt", "\x1b[7~\x1b[8~", {{0x24, 0}, {0x23, 0}}},
      {"delete", "\x1b[3~", {{0x2E, 0}}},
      {"ctrl+delete is delete", "\x1b[3;5~", {{0x2E, 0}}},
      {"page up is no editing key", "\x1b[5~", {{0, 0}}},
      {"umlaut is one character", "\xc3\xa4", {{0, u'ä'}}},
      {"euro sign", "\xe2\x82\xac", {{0, u'€'}}},
      {"emoji as surrogate pair", "\xf0\x9f\x98\x80", {{0, 0xD83D}, {0, 0xDE00}}},
      {"invalid byte", "\xff", {{0, 0xFFFD}}},
      {"bytes up to a break", "\xe2\x82" "a", {{0, 0xFFFD}, {'A', u'a'}}},
      {"overlong slash", "\xe0\x80\xaf", {{0, 0xFFFD}, {0, 0xFFFD}, {0, 0xFFFD}}},
      {"encoded surrogate", "\xed\xa0\x80", {{0, 0xFFFD}, {0, 0xFFFD}, {0, 0xFFFD}}},
      {"ctrl+b", "\x02", {{'B', 2}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeAll(c.bytes), c.keys) << c.name;
  }
}

// With at_end false, a return of 0 and no events tell the caller to keep the bytes and try again
// with more.
TEST(KeyDecoderTest, UnfinishedSequencesWaitForTheirRest) {
  const std::string partial[] = {"\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\xc3", "\xe2\x82"};
  for (const auto& bytes : partial) {
    std::vector<InputEvent> events;
    EXPECT_EQ(DecodeKey(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), false, events), 0u)
        << bytes.size();
    EXPECT_TRUE(events.empty());
  }
}

TEST(KeyDecoderTest, EscapeBeforeAnyOtherByteIsEscapeWithoutWaiting) {
  // Only "[" and "O" may continue a sequence; before anything else ESC is
  // the Escape key at once, and the byte after it stays for the next key.
  const std::string followers[] = {"c", "\r", " ", "\x7f", "\xc3\xa4"};
  for (const auto& follower : followers) {
    const std::string bytes = "\x1b" + follower;
    std::vector<InputEvent> events;
    EXPECT_EQ(DecodeKey(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), false, events), 1u)
        << follower;
    // Must be an ASSERT, since events[0] is read next and does not exist in an empty vector.
    ASSERT_EQ(events.size(), 1u) << follower;
    EXPECT_EQ(events[0].virtual_key, kVkEscape);
    EXPECT_EQ(events[0].character, 27);
  }
}

// The same beginnings that wait above give one key each once at_end is true. The extra parentheses
// keep the macro from splitting its argument at the commas.
TEST(KeyDecoderTest, UnfinishedSequenceAtTheEndIsOneKey) {
  EXPECT_EQ(DecodeAll("\x1b["), (std::vector<Key>{{0, 0}}));
  EXPECT_EQ(DecodeAll("\xc3"), (std::vector<Key>{{0, 0xFFFD}}));
}

}  // namespace
}  // namespace quenda::platform::posix
