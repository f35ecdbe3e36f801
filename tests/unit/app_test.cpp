// Pieces of the copy job that stand alone: grouping and help paging.
#include <gtest/gtest.h>

#include <string>

#include "app/copy_job.h"
#include "app/help.h"
#include "console/console.h"

namespace quenda {
namespace {

TEST(GroupThousandsTest, Values) {
  const struct {
    int32_t count;
    Text text;
  } cases[] = {{0, u"0"},           {7, u"7"},           {999, u"999"},
               {1000, u"1.000"},    {65536, u"65.536"},  {100000, u"100.000"},
               {1234567, u"1.234.567"}, {2147483647, u"2.147.483.647"}};
  for (const auto& c : cases) EXPECT_EQ(GroupThousands(c.count), c.text) << c.count;
}

// Any key press, counted.
class CountingKeys : public KeyInput {
 public:
  int reads = 0;
  bool IsConsole() override { return true; }
  int Pending() override { return 1; }
  bool Read(platform::InputEvent& event) override {
    ++reads;
    event = {platform::kKeyEventType, true, 27, 27};
    return true;
  }
};

class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetKeyInput(&keys);
    SetOutputChannel(std::make_unique<OutputChannel>(
        [this](const char* data, size_t size) {
          output.append(data, size);
          return 0u;
        },
        platform::kUtf8CodePage, true));
  }
  void TearDown() override {
    SetKeyInput(nullptr);
    SetOutputChannel(nullptr);
    ConsoleState = TConsoleState{};
  }
  // The help shown in a window of the given height; answers the text of the
  // line that follows each pause.
  std::vector<std::string> PausesBefore(bool redirected, int16_t height) {
    ConsoleState.Redirected = redirected;
    ConsoleState.WindowHeight = height;
    output.clear();
    ShowHelp(false);
    std::vector<std::string> after;
    const std::string pause = "Taste dr\xC3\xBC" "cken zum Fortsetzen...\r\n";
    for (size_t at = output.find(pause); at != std::string::npos; at = output.find(pause, at + 1)) {
      const size_t begin = at + pause.size();
      after.push_back(output.substr(begin, output.find("\r\n", begin) - begin).substr(0, 10));
    }
    return after;
  }
  CountingKeys keys;
  std::string output;
};

TEST_F(HelpTest, PagingByWindowHeight) {
  // 31 lines after the 4 of the program's start: a window of 38 rows shows
  // them without a pause, a smaller one pauses so that the 2 bottom rows
  // stay free.
  EXPECT_EQ(PausesBefore(false, 34), (std::vector<std::string>{"Beispiel1:"}));
  EXPECT_EQ(PausesBefore(false, 35), (std::vector<std::string>{"Beispiel2:"}));
  EXPECT_EQ(PausesBefore(false, 37), (std::vector<std::string>{""}));
  EXPECT_TRUE(PausesBefore(false, 38).empty());
  EXPECT_TRUE(PausesBefore(true, 10).empty());
  EXPECT_EQ(keys.reads, 3);
}

TEST_F(HelpTest, TinyWindowPausesBeforeEveryText) {
  EXPECT_EQ(PausesBefore(false, 4).size(), 20u);  // one pause before each of the 20 texts
}

TEST_F(HelpTest, EveryEqualsSignInColumn14) {
  PausesBefore(true, 0);
  size_t lines_with_equals = 0;
  size_t begin = 0;
  while (begin < output.size()) {
    const size_t end = output.find("\r\n", begin);
    const std::string line = output.substr(begin, end - begin);
    const size_t eq = line.find(" =  ");
    if (eq != std::string::npos) {
      ++lines_with_equals;
      EXPECT_EQ(eq + 1, 13u) << line;  // 0-based 13 is column 14
      EXPECT_NE(line[16], ' ') << line;
    } else if (line.rfind("                ", 0) == 0) {
      EXPECT_NE(line[16], ' ') << line;  // continuation lines go on in column 17
    }
    begin = end + 2;
  }
  EXPECT_EQ(lines_with_equals, 11u);
}

}  // namespace
}  // namespace quenda
