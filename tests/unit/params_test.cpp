#include "params/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quenda {
namespace {

using Texts = std::vector<Text>;

Texts DateienOf(const TParamClass& params) {
  Texts items;
  for (int32_t i = 1; i <= params.DateienCount(); ++i) items.push_back(params.Dateien(i));
  return items;
}

Texts ParameterOf(const TParamClass& params) {
  Texts items;
  for (int32_t i = 1; i <= params.ParameterCount(); ++i) items.push_back(params.Parameter(i));
  return items;
}

// Feeds the class a command line of our choosing as the process's own: the
// class reads it as the program does, through the command-line rule, the
// join with "|" and the split.
class ProcessCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = ReplaceArgumentReader([this] { return CommandLineArguments(command_line_); });
  }
  void TearDown() override { ReplaceArgumentReader(previous_); }

  // The arguments as typed after the program path.
  void SetArguments(TextView arguments) { command_line_ = u"C:\\Tools\\Quenda.exe " + Text(arguments); }

 private:
  Text command_line_;
  ArgumentReader previous_;
};

TEST_F(ProcessCommandLine, SplitsIntoPlainArgumentsAndSwitches) {
  struct Case {
    Text arguments;
    Texts dateien;
    Texts parameter;
  };
  const Case cases[] = {
      {uR"(c:\a\*.txt "d:\b\" /v/a)", {uR"(c:\a\*.txt)", uR"(d:\b\)"}, {u"/V", u"/A"}},
      {uR"(c:\a/b\x.txt d:\z\)", {uR"(c:\a)", uR"(d:\z\)"}, {uR"(/B\x.txt)"}},
      {uR"(c:\"Eigene Dateien"\*.doc e:\x\)", {uR"(c:\Eigene Dateien\*.doc)", uR"(e:\x\)"}, {}},
      {uR"("  c:\Musik\ "  /?)", {uR"(c:\Musik\)"}, {u"/?"}},
      {uR"("/x abc")", {}, {u"/X abc"}},
      {u"abc/ /", {u"abc"}, {u"/", u"/"}},
      {u"", {}, {}},
      // "|" inside an argument divides it; quoted blanks and lone pairs of
      // quotes are no arguments.
      {uR"(a|b ""  " ")", {u"a", u"b"}, {}},
      // Duplicates stay, in order.
      {u"/v x /a /v y", {u"x", u"y"}, {u"/V", u"/A", u"/V"}},
      // The switch letter is upper-cased by the locale's rules.
      {u"/ä /öl", {}, {u"/Ä", u"/Öl"}},
      {u"/abc", {}, {u"/Abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.arguments));
    SetArguments(c.arguments);
    const TParamClass params({}, TCharSet{'/'}, true);
    EXPECT_EQ(DateienOf(params), c.dateien);
    EXPECT_EQ(ParameterOf(params), c.parameter);
  }
}

TEST_F(ProcessCommandLine, NoArgumentsGiveEmptyLists) {
  SetArguments(u"  \"\"  \" \" ");
  const TParamClass params({}, TCharSet{'/'}, true);
  EXPECT_EQ(params.DateienCount(), 0);
  EXPECT_EQ(params.ParameterCount(), 0);
  EXPECT_EQ(params.Dateien(1), u"");
  EXPECT_EQ(params.Parameter(1), u"");
}

TEST_F(ProcessCommandLine, ExplicitListIsParsedItemByItem) {
  // The process arguments must not be read when a list is given.
  SetArguments(u"process /p");
  const TParamClass params({u"a|b", u"  c d  ", u"x/y z", u"/v/a", u" / "}, TCharSet{'/'}, true);
  EXPECT_EQ(DateienOf(params), (Texts{u"a|b", u"c d", u"x"}));
  EXPECT_EQ(ParameterOf(params), (Texts{u"/Y z", u"/V", u"/A", u"/"}));

  const TParamClass blank({u"", u" \t "}, TCharSet{'/'}, true);
  EXPECT_EQ(blank.DateienCount(), 0);
  EXPECT_EQ(blank.ParameterCount(), 0);
}

TEST(TParamClass, IndexesOutsideTheListsGiveEmptyText) {
  const TParamClass params({u"a", u"b", u"/c"}, TCharSet{'/'}, true);
  ASSERT_EQ(params.DateienCount(), 2);
  ASSERT_EQ(params.ParameterCount(), 1);
  EXPECT_EQ(params.GetDateien(1), u"a");
  EXPECT_EQ(params.GetDateien(2), u"b");
  EXPECT_EQ(params.GetParameter(1), u"/C");
  for (int32_t index : {0, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(params.Dateien(index), u"");
    EXPECT_EQ(params.Parameter(index), u"");
  }
  EXPECT_EQ(params.Dateien(params.DateienCount() + 1), u"");
  EXPECT_EQ(params.Parameter(params.ParameterCount() + 1), u"");
}

TEST(TParamClass, SwitchesStayAsTypedWithoutUpperCasing) {
  const TParamClass params({u"/v", u"/ä/a", u"x"}, TCharSet{'/'}, false);
  EXPECT_EQ(ParameterOf(params), (Texts{u"/v", u"/ä", u"/a"}));
  EXPECT_EQ(DateienOf(params), (Texts{u"x"}));
}

TEST(TParamClass, EverySwitchCharacterOfTheSetStartsASwitch) {
  const TParamClass params({u"a-b/c", u"d"}, TCharSet{'/', '-'}, true);
  EXPECT_EQ(DateienOf(params), (Texts{u"a", u"d"}));
  EXPECT_EQ(ParameterOf(params), (Texts{u"-B", u"/C"}));
}

TEST(TCharSet, HoldsOnlyCodesBelow256) {
  const TCharSet set{'/', 0xE4};
  EXPECT_TRUE(set.Contains(u'/'));
  EXPECT_TRUE(set.Contains(u'ä'));
  EXPECT_FALSE(set.Contains(u'-'));
  // Same low byte as "/" and "ä", but outside the 8-bit range.
  EXPECT_FALSE(set.Contains(u'\u012F'));
  EXPECT_FALSE(set.Contains(u'\u01E4'));
  EXPECT_FALSE(TCharSet().Contains(u'\0'));
}

TEST(JoinArgumentList, TrimsAndSkipsArgumentsThatAreEmptyAfterTrimming) {
  struct Case {
    Texts arguments;
    Text joined;
  };
  const Case cases[] = {
      {{}, u""},
      {{u" a\t", u"b c", u"d "}, u"a|b c|d"},
      {{u"a", u" ", u"b"}, u"a|b"},
      {{u"\x01", u"a"}, u"a"},
      // Trailing arguments that are empty after trimming leave the last "|".
      {{u"a", u"b", u"  "}, u"a|b|"},
      {{u"a|b", u" "}, u"a|b|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.joined));
    EXPECT_EQ(JoinArgumentList(c.arguments), c.joined);
  }
}

TEST(JoinArguments, GivenTextIsReturnedUnchanged) {
  EXPECT_EQ(JoinArguments(u" a||b "), u" a||b ");
}

TEST(SplitArguments, ItemsAreTheRunsBetweenSeparators) {
  EXPECT_EQ(SplitArguments(u"|||"), Texts{});
  EXPECT_EQ(SplitArguments(u"a||b|"), (Texts{u"a", u"b"}));
  EXPECT_EQ(SplitArguments(u"| x y |z"), (Texts{u" x y ", u"z"}));
}

TEST(SplitArguments, EmptyTextStandsForTheProcessArguments) {
  const ArgumentReader previous =
      ReplaceArgumentReader([] { return Texts{u" a ", u"b|c", u" ", u"d"}; });
  const Texts items = SplitArguments(u"");
  ReplaceArgumentReader(previous);
  EXPECT_EQ(items, (Texts{u"a", u"b", u"c", u"d"}));
}

TEST(CommandLineItems, FollowTheWindowsCommandLineRule) {
  struct Case {
    Text command_line;
    Texts items;
  };
  const Case cases[] = {
      {u"", {}},
      {u"   ", {}},
      {u"\"\"", {}},
      {u"prog", {u"prog"}},
      // Quotes may open and close anywhere inside an item.
      {u"prog a\"b c\"d e", {u"prog", u"ab cd", u"e"}},
      {u"prog a\"\"b", {u"prog", u"ab"}},
      // A backslash is an ordinary character, also before a quote.
      {uR"(prog "c:\x\" y)", {u"prog", uR"(c:\x\)", u"y"}},
      {uR"(prog a\"b c" d)", {u"prog", uR"(a\b c)", u"d"}},
      {uR"(prog a\\"b")", {u"prog", uR"(a\\b)"}},
      // A lone quote at the very end gives no item.
      {u"prog a \"", {u"prog", u"a"}},
      {u"prog a\"", {u"prog", u"a"}},
      // An unclosed quote runs to the end of the line.
      {u"prog \"a b", {u"prog", u"a b"}},
      // Control characters and pairs of quotes before an item are skipped.
      {u"\t\x01prog\x1f\r\n a", {u"prog", u"a"}},
      {u"prog \"\" \"\"\t\"\"a \"\"\"\"", {u"prog", u"a"}},
      // Inside quotes blanks and control characters are kept.
      {u"prog \" a\tb \" c", {u"prog", u" a\tb ", u"c"}},
      {u"\"C:\\Program Files\\Quenda.exe\" x", {u"C:\\Program Files\\Quenda.exe", u"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TextToUtf8(c.command_line));
    EXPECT_EQ(CommandLineItems(c.command_line), c.items);
  }
}

TEST(CommandLineArguments, LeaveOutTheProgramPath) {
  EXPECT_EQ(CommandLineArguments(u"\"C:\\x y\\q.exe\" a b"), (Texts{u"a", u"b"}));
  EXPECT_EQ(CommandLineArguments(u"q.exe"), Texts{});
  EXPECT_EQ(CommandLineArguments(u""), Texts{});
}

}  // namespace
}  // namespace quenda
