// The console layer over scripted channels and key events.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "common/exceptions.h"

namespace quenda {
namespace {

using platform::InputEvent;

// Records every write of the output channel.
struct WriteLog {
  // One element per call of the sink, so a test can check where the channel cut its output as well
  // as the text itself.
  std::vector<std::string> writes;
  // What the sink answers for each write; 0 means success. A write that fails is still recorded,
  // so a test sees what was attempted.
  uint32_t fail_with = 0;
  // The returned function keeps a pointer to this log, so the log must stay in place for as long
  // as a channel may still write to it.
  OutputChannel::Sink Sink() {
    return [this](const char* data, size_t size) {
      writes.emplace_back(data, size);
      return fail_with;
    };
  }
  std::string All() const {
    std::string all;
    for (const auto& w : writes) all += w;
    return all;
  }
};

// On a character device EndWrite sends what was appended. The empty text in the middle causes no
// call of the sink, which is why two writes are expected and not three.
TEST(OutputChannelTest, CharacterDeviceGetsEveryTextAtOnce) {
  WriteLog log;
  OutputChannel channel(log.Sink(), platform::kUtf8CodePage, /*char_device=*/true);
  channel.Append(u"ab");
  channel.EndWrite();
  channel.Append(u"");
  channel.EndWrite();
  channel.Append(u"c");
  channel.EndWrite();
  EXPECT_EQ(log.writes, (std::vector<std::string>{"ab", "c"}));
}

TEST(OutputChannelTest, FileGetsFullBuffersAndTheRestAtTheEnd) {
  WriteLog log;
  OutputChannel channel(log.Sink(), platform::kUtf8CodePage, /*char_device=*/false);
  // 300 bytes are two full buffers of 128 and a rest of 44.
  const Text text(300, u'x');
  channel.Append(text);
  channel.EndWrite();
  // EndWrite does not push out the partly filled buffer of a file: 256 bytes are written and 44
  // wait for Flush.
  ASSERT_EQ(log.writes.size(), 2u);
  EXPECT_EQ(log.writes[0].size(), 128u);
  EXPECT_EQ(log.writes[1].size(), 128u);
  channel.Flush();
  ASSERT_EQ(log.writes.size(), 3u);
  EXPECT_EQ(log.writes[2].size(), 44u);
}

TEST(OutputChannelTest, LineEndsAsThePlatformWantsThem) {
  const struct {
    bool lf;
    const char* written;
  } cases[] = {
      {false, "a\r\nb\r\n\rc\n"},
      {true, "a\nb\n\rc\n"},  // a CR that ends no line stays
  };
  for (const auto& c : cases) {
    WriteLog log;
    OutputChannel channel(log.Sink(), platform::kUtf8CodePage, /*char_device=*/false, c.lf);
    // The text comes in two pieces. With LF line ends both CR LF pairs lose their CR, but the CR
    // before "c" is followed by no LF and must survive, and the lone LF stays one LF.
    channel.Append(u"a\r\nb\r\n");
    channel.Append(u"\rc\n");
    channel.Flush();
    EXPECT_EQ(log.All(), c.written) << c.lf;
  }
}

// The rows move the CR LF around the end of the 128 byte buffer. After 127 letters the CR would be
// the 128th byte and its LF the first of the next buffer, so the channel has to remember a CR
// until it sees what follows. After 126 letters the pair just fits. In "x\r\r\n" just the second
// CR belongs to the line's end.
TEST(OutputChannelTest, ALinesEndIsOneLfWhereverTheBufferEnds) {
  const struct {
    Text text;
    std::string written;
  } cases[] = {
      {Text(127, u'x') + u"\r\n", std::string(127, 'x') + "\n"},
      {Text(126, u'x') + u"\r\n", std::string(126, 'x') + "\n"},
      {Text(300, u'x') + u"\r\n", std::string(300, 'x') + "\n"},
      {u"x\r\r\n", "x\r\n"},
      {u"\r\n", "\n"},
      {u"\n", "\n"},
      {u"\u00e4\r\n", "\xC3\xA4\n"},
  };
  for (const auto& c : cases) {
    WriteLog log;
    OutputChannel channel(log.Sink(), platform::kUtf8CodePage, /*char_device=*/false, /*lf_line_ends=*/true);
    channel.Append(c.text);
    channel.Flush();
    EXPECT_EQ(log.All(), c.written) << c.text.size();
    // Leaving out a CR must not shorten a write: 300 letters and the LF go out as 128, 128 and 45
    // bytes. The last write may be shorter and is not checked, and i + 1 keeps the loop from
    // wrapping around when there are no writes.
    for (size_t i = 0; i + 1 < log.writes.size(); ++i) EXPECT_EQ(log.writes[i].size(), 128u);
  }
}

TEST(OutputChannelTest, EncodesUmlautsAndShowsUnencodableBytesAsQuestionMarks) {
  WriteLog log;
  OutputChannel channel(log.Sink(), platform::kUtf8CodePage, true);
  // The two units added below are low surrogates without a high one before them. UTF-8 has no form
  // for them, so each one becomes a single question mark, while the umlauts turn into two bytes
  // each.
  Text text = u"Über ä ";
  text.push_back(char16_t{0xDCFF});  // a raw byte of a file name
  text.push_back(char16_t{0xDC5C});  // a "\" inside a file name
  channel.Append(text);
  channel.EndWrite();
  EXPECT_EQ(log.All(), "\xC3\x9C" "ber \xC3\xA4 ??");
}

TEST(OutputChannelTest, FailedWriteIsReportedOnceAndTheBufferEmptied) {
  WriteLog log;
  log.fail_with = 112;
  OutputChannel channel(log.Sink(), platform::kUtf8CodePage, true);
  channel.Append(u"abc");
  channel.EndWrite();
  EXPECT_EQ(channel.TakeError(), 112u);
  // TakeError hands the code over and resets it, so one failure cannot be reported again for a
  // later write.
  EXPECT_EQ(channel.TakeError(), 0u);
  log.fail_with = 0;
  channel.Append(u"d");
  channel.EndWrite();
  // The failed "abc" was dropped with the buffer. Had it been kept, the last write would be
  // "abcd".
  EXPECT_EQ(log.writes.back(), "d");
}

TEST(OutputChannelTest, ConsoleTakingTextGetsEachWriteWholeInOneCall) {
  std::vector<Text> calls;
  uint32_t fail_with = 0;
  // This constructor takes a sink for UTF-16 text and no code page. Text passes through it
  // unconverted, so characters that a code page lacks are kept.
  OutputChannel channel([&](TextView text) {
    calls.emplace_back(text);
    return fail_with;
  });
  // Longer than the byte buffer, with Greek, CJK and an emoji outside the
  // Basic Multilingual Plane: nothing converted, nothing cut.
  const Text name = Text(150, u'x') + u"Ωμέγα 漢字 \U0001F600.txt";
  channel.Append(u"Kopiere ");
  channel.Append(name);
  channel.Append(u"\r\n");
  // The three pieces reach the sink here as one call. The empty write after it adds no call, so
  // the list of calls still has one element.
  channel.EndWrite();
  channel.Append(u"");
  channel.EndWrite();
  EXPECT_EQ(calls, (std::vector<Text>{u"Kopiere " + name + u"\r\n"}));
  fail_with = 6;
  channel.Append(u"y");
  // Flush reports a failing sink in the same way as EndWrite: the code is kept until TakeError
  // fetches it.
  channel.Flush();
  EXPECT_EQ(channel.TakeError(), 6u);
  EXPECT_EQ(channel.TakeError(), 0u);
}

TEST(InputChannelTest, ConsoleGivingTextKeepsEveryCharacterTyped) {
  // Typed lines as a console's line mode gives them, in reads of three units.
  const Text typed = u"Ωμέγα.txt\r\n\U0001F600 \r\nab\x1A" u"rest";
  size_t position = 0;
  InputChannel channel([&](char16_t* buffer, size_t size, uint32_t&) -> long {
    // Given room for three units, the reads cut the text at awkward places. The fourth read is CR,
    // LF and the first half of the emoji, the fifth its second half, the blank and a CR, and the
    // sixth starts with the LF of that CR. The channel has to join both pairs across its reads.
    const size_t n = std::min({size, size_t{3}, typed.size() - position});
    typed.copy(buffer, n, position);
    position += n;
    return static_cast<long>(n);
  });
  Text line;
  uint32_t error = 0;
  ASSERT_TRUE(channel.ReadLine(line, error));
  EXPECT_EQ(line, u"Ωμέγα.txt");
  char16_t c = 0;
  // ReadChar gives single UTF-16 units, so a character outside the Basic Multilingual Plane takes
  // two calls, high surrogate first.
  ASSERT_TRUE(channel.ReadChar(c));
  EXPECT_EQ(c, char16_t{0xD83D});
  ASSERT_TRUE(channel.ReadChar(c));
  EXPECT_EQ(c, char16_t{0xDE00});
  ASSERT_TRUE(channel.ReadChar(c));
  EXPECT_EQ(c, u' ');
  ASSERT_TRUE(channel.ReadChar(c));
  EXPECT_EQ(c, kKeyEnter);  // CR LF is one Enter
  // The LF behind the CR just read must be used up by now. If it were left, this line would come
  // back empty and "ab" one call later.
  ASSERT_TRUE(channel.ReadLine(line, error));
  EXPECT_EQ(line, u"ab");  // Ctrl+Z ends the input
  // The end is lasting: "rest" stands behind the Ctrl+Z in data already typed, yet nothing of it
  // is handed out.
  EXPECT_FALSE(channel.ReadChar(c));
}

TEST(EInOutErrorTest, MessagesByCode) {
  // Codes with a text of their own are listed first. 112 and 105 have none and fall back to the
  // general message with the number in it.
  const struct {
    uint32_t code;
    Text message;
  } cases[] = {
      {2, u"Datei nicht gefunden"},
      {3, u"Ungültiger Dateiname"},
      {4, u"Zu viele geöffnete Dateien"},
      {5, u"Dateizugriff verweigert"},
      {100, u"Versuch hinter dem Dateiende zu lesen"},
      {101, u"Zu wenig Speicherplatz"},
      {106, u"Ungültige numerische Eingabe"},
      {112, u"E/A-Fehler 112"},
      {105, u"E/A-Fehler 105"},
  };
  for (const auto& c : cases) {
    const EInOutError error(c.code);
    EXPECT_EQ(error.Message(), c.message) << c.code;
    EXPECT_EQ(error.ErrorCode(), c.code);
    EXPECT_EQ(error.ClassName(), u"EInOutError");
  }
}

// Key events from a script; Pending counts what is left.
class ScriptedKeys : public KeyInput {
 public:
  // Events still to be delivered, oldest first; Read takes them from the front.
  std::deque<InputEvent> events;
  // False plays a standard input that is no console: IsConsole denies it and Pending answers -1
  // instead of a count.
  bool console = true;
  std::function<void()> on_read;  // called as each event is waited for
  bool IsConsole() override { return console; }
  int Pending() override { return console ? static_cast<int>(events.size()) : -1; }
  bool Read(InputEvent& event) override {
    // Called before the queue is looked at, so a wait that ends without an event is noticed too.
    if (on_read) on_read();
    // An empty script does not block. It answers false, which the console layer sees as a console
    // that is lost.
    if (events.empty()) return false;
    event = events.front();
    events.pop_front();
    return true;
  }
  void Press(char16_t c, uint16_t vk = 0) { events.push_back({platform::kKeyEventType, true, vk, c}); }
  void Release(char16_t c, uint16_t vk = 0) { events.push_back({platform::kKeyEventType, false, vk, c}); }
  // Character 0 marks a key that types nothing, such as an arrow or Shift.
  void NoCharacterKey(uint16_t vk) { events.push_back({platform::kKeyEventType, true, vk, 0}); }
  void Mouse() { events.push_back({2, false, 0, 0}); }
};

class ConsoleKeysTest : public ::testing::Test {
 protected:
  // The layer works on global state, so each test installs its own keys and output channel.
  // Redirected is set so that ChooseKey writes just the final answer and not each letter on the
  // way, which keeps the expected output short.
  void SetUp() override {
    ConsoleState.Redirected = true;
    SetKeyInput(&keys);
    SetOutputChannel(std::make_unique<OutputChannel>(log.Sink(), platform::kUtf8CodePage, true));
  }
  // The installed channels and the key pointer refer to members of this fixture, so they are taken
  // out before those members are destroyed.
  void TearDown() override {
    SetKeyInput(nullptr);
    SetOutputChannel(nullptr);
    SetInputChannel(nullptr);
  }
  // Makes the bytes the standard input. on_read, if given, runs before each read, including the
  // one that finds the end and returns 0.
  void InputBytes(std::string bytes, std::function<void()> on_read = nullptr) {
    // Text and position are shared with the function because it lives on in the channel after this
    // method has returned, and because copies of the function must go on from the same position.
    auto data = std::make_shared<std::string>(std::move(bytes));
    auto position = std::make_shared<size_t>(0);
    SetInputChannel(std::make_unique<InputChannel>(
        [data, position, on_read](char* buffer, size_t size, uint32_t&) -> long {
          if (on_read) on_read();
          const size_t n = std::min(size, data->size() - *position);
          data->copy(buffer, n, *position);
          *position += n;
          return static_cast<long>(n);
        },
        platform::kUtf8CodePage));
  }
  ScriptedKeys keys;
  WriteLog log;
};

TEST_F(ConsoleKeysTest, ChooseKeyYesNo) {
  // J shown; n shows N; x, an arrow and a release change nothing; Enter takes N.
  keys.Press(u'n');
  keys.Press(u'x');
  keys.NoCharacterKey(0x26);
  keys.Release(u'j');
  keys.Mouse();
  keys.Press(13);
  EXPECT_EQ(ChooseKey(u"jn", u'j', 27), u'N');
  EXPECT_EQ(log.All(), "N");  // redirected: only the answer acted on, once
}

TEST_F(ConsoleKeysTest, ChooseKeyEnterTakesTheDefaultAndEscapeTheEscapeValue) {
  keys.Press(13);
  EXPECT_EQ(ChooseKey(u"jn", u'j', 27), u'J');
  keys.Press(u'n');
  // Escape returns the escape value even though N was already chosen; the letter counts only once
  // Enter confirms it.
  keys.Press(27, platform::kVkEscape);
  EXPECT_EQ(ChooseKey(u"jn", u'j', 27), 27);
}

TEST_F(ConsoleKeysTest, ChooseKeyBlankDefaultNeedsALetter) {
  // With a blank default this first Enter has nothing to confirm and is passed over. Then s is
  // chosen, G replaces it, and the second Enter takes G.
  keys.Press(13);
  keys.Press(u's');
  keys.Press(u'G');
  keys.Press(13);
  EXPECT_EQ(ChooseKey(u"asgimub", u' ', 27), u'G');
  EXPECT_EQ(log.All(), "G");
}

TEST_F(ConsoleKeysTest, EscapePressedConsumesUpToTheEscapePress) {
  keys.Press(u'a');
  keys.Press(u'b');
  keys.Press(27, platform::kVkEscape);
  keys.Press(u'c');
  EXPECT_TRUE(EscapePressed());
  // Reading stops at the Escape press: a and b are lost, but c stays for whoever reads next.
  ASSERT_EQ(keys.events.size(), 1u);
  EXPECT_EQ(keys.events.front().character, u'c');
}

TEST_F(ConsoleKeysTest, EscapePressedIgnoresReleasesAndNeverWaits) {
  // With no event pending the answer comes at once, without a call of Read.
  EXPECT_FALSE(EscapePressed());
  keys.Release(27, platform::kVkEscape);
  EXPECT_FALSE(EscapePressed());
  EXPECT_TRUE(keys.events.empty());
}

TEST_F(ConsoleKeysTest, ReadKeySkipsEventsWithoutCharacter) {
  keys.Release(u'a');
  keys.NoCharacterKey(0x10);  // Shift
  keys.Mouse();
  keys.Press(u'q');
  EXPECT_EQ(ReadKey(), u'q');
}

TEST_F(ConsoleKeysTest, ReadKeyOnALostConsoleAnswersEscape) {
  EXPECT_EQ(ReadKey(), 27);
}

TEST_F(ConsoleKeysTest, ReadKeyFromAStreamTakesCharactersAndItsEndIsEscape) {
  keys.console = false;
  InputBytes("j\r\nn\rx\n\xC3\xA4");
  // CR LF, a lone CR and a lone LF each give one Enter (13). After the last character the end of
  // the stream gives 27, on every further call as well.
  const std::vector<char16_t> expected = {u'j', 13, u'n', 13, u'x', 13, u'ä', 27, 27};
  for (char16_t c : expected) EXPECT_EQ(ReadKey(), c);
  // A stream at its end reads as Escape for ReadKey, but it must not count as a pressed Escape key
  // here, or a run with redirected input would be taken as cancelled.
  EXPECT_FALSE(EscapePressed());
}

TEST_F(ConsoleKeysTest, ChooseKeyTakesTheLastLetterOfAStreamWithoutItsLineEnd) {
  keys.console = false;
  // The end of the stream confirms the last letter that the question allows: "jn" gives N, and in
  // "nx" the x changes nothing. It does not confirm the default, so an empty input gives 27 and
  // not J.
  const struct {
    const char* input;
    char16_t answer;
  } cases[] = {
      {"j", u'J'}, {"n", u'N'}, {"jn", u'N'}, {"x", 27}, {"", 27}, {"nx", u'N'},
  };
  for (const auto& c : cases) {
    InputBytes(c.input);
    EXPECT_EQ(ChooseKey(u"jn", u'j', 27), c.answer) << c.input;
  }
  // The blank default of the collision question is no answer.
  InputBytes("");
  EXPECT_EQ(ChooseKey(u"asgimub", u' ', 27), 27);
  // A console that is gone leaves a letter typed but not confirmed.
  keys.console = true;
  keys.Press(u'n');
  EXPECT_EQ(ChooseKey(u"jn", u'j', 27), 27);
}

TEST_F(ConsoleKeysTest, ChooseKeyFromAStreamRefusesALineWithoutAKeyOfTheQuestion) {
  keys.console = false;
  std::string errors;
  // The channel writes into a local string, so it is removed again at the end of the test.
  SetErrorChannel(std::make_unique<OutputChannel>(
      [&errors](const char* data, size_t size) {
        errors.append(data, size);
        return 0u;
      },
      platform::kUtf8CodePage, true));
  const struct {
    std::string input;
    const char16_t* allowed;
    char16_t default_char;
    char16_t answer;
    const char* refused;  // the answer named on standard error; nullptr: none
  } cases[] = {
      // What "yes" gives: no key of either question, although J is the default.
      {"y\ny\ny\n", u"asgimub", u' ', 27, "y"},
      {"y\ny\n", u"jn", u'j', 27, "y"},
      // An empty line confirms a default that is a key, and only then.
      {"\n", u"jn", u'j', u'J', nullptr},
      {"\na\n", u"asgimub", u' ', 27, ""},
      // A line with a key of the question takes it, whatever else it holds.
      {"xqa\n", u"asgimub", u' ', u'A', nullptr},
      // Bytes without a line end are no answer beyond a line's length.
      {std::string(200, 'y'), u"asgimub", u' ', 27, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // TellRefusedAnswer writes to the error channel, so the text of the row before has to go
    // first.
    errors.clear();
    InputBytes(c.input);
    EXPECT_EQ(ChooseKey(c.allowed, c.default_char, 27), c.answer);
    TellRefusedAnswer();
    // A row with a refused answer expects the whole message, a row with an accepted one expects
    // silence. The long line falls under neither and is checked after the loop.
    if (c.refused != nullptr) {
      EXPECT_EQ(errors, std::string("Die Eingabe \"") + c.refused +
                            "\" ist keine Antwort auf die Frage, der Lauf wird beendet!\r\n");
    } else if (c.answer != 27) {
      EXPECT_EQ(errors, "");
    }
  }
  // The long line is named with what was read of it.
  errors.clear();
  InputBytes(std::string(200, 'y'));
  EXPECT_EQ(ChooseKey(u"asgimub", u' ', 27), 27);
  TellRefusedAnswer();
  // Of the 200 letters the message names the 81 that were read before the question gave up.
  EXPECT_EQ(errors, "Die Eingabe \"" + std::string(81, 'y') +
                        "\" ist keine Antwort auf die Frage, der Lauf wird beendet!\r\n");
  SetErrorChannel(nullptr);
}

TEST(InputChannelTest, Utf8StreamPassesOverAByteOrderMark) {
  const struct {
    std::string bytes;
    const char16_t* first_line;
  } cases[] = {
      {"\xEF\xBB\xBF\xC3\x84rger.txt\r\nb\n", u"Ärger.txt"},
      {"\xC3\x84rger.txt\nb\n", u"Ärger.txt"},
      {"\xEF\xBB\xBF", u""},
  };
  for (const auto& c : cases) {
    size_t position = 0;
    InputChannel channel(
        [&](char* buffer, size_t size, uint32_t&) -> long {
          const size_t n = std::min(size, c.bytes.size() - position);
          c.bytes.copy(buffer, n, position);
          position += n;
          return static_cast<long>(n);
        },
        platform::kUtf8CodePage, platform::kUtf8CodePage);
    Text line;
    uint32_t error = 0;
    ASSERT_TRUE(channel.ReadLine(line, error));
    // The mark must not show up as a first character of the name. A stream of nothing but the mark
    // still gives one empty line.
    EXPECT_EQ(line, c.first_line);
  }
}

TEST_F(ConsoleKeysTest, ChooseKeyAnsweredFromAPipe) {
  keys.console = false;
  InputBytes("u\nneu.txt\n");
  // ChooseKey uses up the line end behind its letter. Otherwise the next ReadLine would return an
  // empty name instead of "neu.txt".
  EXPECT_EQ(ChooseKey(u"asgimub", u' ', 27), u'U');
  EXPECT_EQ(ReadLine(), u"neu.txt");
  EXPECT_EQ(ReadLine(), u"");
}

TEST_F(ConsoleKeysTest, PendingOutputIsWrittenBeforeEveryWaitForInput) {
  // Output into a pipe or a file is written in full buffers only; before the
  // program waits for its user, what it wrote so far goes out.
  const struct {
    const char* name;
    bool console;
    std::function<void()> wait;
    std::string out_at_wait;
  } cases[] = {
      {"key from the console", true, [] { ReadKey(); }, "Frage? "},
      {"key from a stream", false, [] { ReadKey(); }, "Frage? "},
      {"choice field", true, [] { ChooseKey(u"jn", u'j', 27); }, "Frage? "},
      {"line", true, [] { ReadLine(); }, "Frage? "},
  };
  for (const auto& c : cases) {
    SetOutputChannel(std::make_unique<OutputChannel>(log.Sink(), platform::kUtf8CodePage, /*char_device=*/false));
    log.writes.clear();
    std::vector<std::string> out_at_waits;
    // Takes down what has reached the sink at the moment of a wait. It is hooked into both the
    // keys and the byte stream, so it works whichever source a row waits on.
    const auto note = [&] { out_at_waits.push_back(log.All()); };
    keys.console = c.console;
    keys.on_read = note;
    // Gives the console rows an Enter to end their wait; the stream gets its own answer in the
    // next line.
    keys.Press(13);
    InputBytes("j\n", note);
    WriteText(u"Frage? ");
    EXPECT_TRUE(log.writes.empty()) << c.name;  // a short text stays in the buffer
    c.wait();
    ASSERT_FALSE(out_at_waits.empty()) << c.name;
    EXPECT_EQ(out_at_waits.front(), c.out_at_wait) << c.name;
    // Rows that read from the stream leave the Enter in the queue, and it must not reach the next
    // row.
    keys.events.clear();
  }
}

TEST_F(ConsoleKeysTest, ReadLineEnds) {
  InputBytes("  neu.txt\r\nzwei\ndr\rei\r\n\nvier\x1A" "rest\n");
  EXPECT_EQ(ReadLine(), u"  neu.txt");
  EXPECT_EQ(ReadLine(), u"zwei");
  EXPECT_EQ(ReadLine(), u"drei");  // a lone CR is left out
  EXPECT_EQ(ReadLine(), u"");
  EXPECT_EQ(ReadLine(), u"vier");  // Ctrl+Z ends the input
  EXPECT_EQ(ReadLine(), u"");
}

TEST_F(ConsoleKeysTest, ReadLineRaisesOnAFailedRead) {
  SetInputChannel(std::make_unique<InputChannel>(
      [](char*, size_t, uint32_t& error) -> long {
        error = 5;
        return -1;
      },
      platform::kUtf8CodePage));
  try {
    ReadLine();
    // Reached only if ReadLine returns normally, which would otherwise pass unnoticed.
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode(), 5u);
    EXPECT_EQ(e.Message(), u"Dateizugriff verweigert");
  }
}

TEST_F(ConsoleKeysTest, WriteTextRaisesAndWriteLineAddsCrLf) {
  WriteLine(u"");
  WriteText(u"");
  WriteLine(u"ä");
  EXPECT_EQ(log.All(), "\r\n\xC3\xA4\r\n");
  log.fail_with = 112;
  // The exception also uses up the stored error, so the next write, with a working sink, does not
  // raise again.
  EXPECT_THROW(WriteText(u"x"), EInOutError);
  log.fail_with = 0;
  EXPECT_NO_THROW(WriteText(u"y"));
}

}  // namespace
}  // namespace quenda

namespace quenda {
namespace {

TEST(MessageLinesTest, MessagesAndReasonsWhereTheUserSeesThem) {
  const struct {
    bool messages_to_error;
    bool reasons_name_files;
    const char* output;
    const char* errors;
  } cases[] = {
      // A console: standard output shows the message, the reason follows its line.
      {false, false, "Meldung\r\n", "  Zugriff verweigert\r\n"},
      // Output into a file, standard error on the console.
      {true, true, "Meldung\r\n", "Meldung\r\n  \"\\q\\a.txt\": Zugriff verweigert\r\n"},
      // Both into one file.
      {false, true, "Meldung\r\n", "  \"\\q\\a.txt\": Zugriff verweigert\r\n"},
  };
  for (const auto& c : cases) {
    WriteLog output;
    WriteLog errors;
    SetOutputChannel(std::make_unique<OutputChannel>(output.Sink(), platform::kUtf8CodePage, true));
    SetErrorChannel(std::make_unique<OutputChannel>(errors.Sink(), platform::kUtf8CodePage, true));
    ConsoleState.MessagesToError = c.messages_to_error;
    ConsoleState.ReasonsNameFiles = c.reasons_name_files;
    WriteMessageLine(u"Meldung");
    // The reason goes to standard error in all three rows. The file's name is added where the
    // message line may not stand directly above it.
    WriteReasonLine(u"\\q\\a.txt", u"Zugriff verweigert");
    EXPECT_EQ(output.All(), c.output);
    EXPECT_EQ(errors.All(), c.errors);
  }
  SetOutputChannel(nullptr);
  SetErrorChannel(nullptr);
  // ConsoleState is global, so the flags set by the rows would carry over into later tests.
  ConsoleState = TConsoleState{};
}

}  // namespace
}  // namespace quenda
