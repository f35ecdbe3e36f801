// Temporary file names: their form, and no name twice, also when several
// threads ask at once.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "common/temp_name.h"

namespace quenda {
namespace {

TEST(TempNameTest, NamesHaveTheirFormAndNeverRepeat) {
  constexpr int kThreads = 4;
  constexpr int kNamesPerThread = 5000;
  std::vector<std::vector<Text>> names(kThreads);
  std::vector<std::thread> threads;
  // The outer vector has its final size before the first thread starts, so each reference stays
  // valid, and every thread appends to its own list without a lock. The lists are read only after
  // all threads are joined.
  for (auto& list : names) {
    threads.emplace_back([&list] {
      for (int i = 0; i < kNamesPerThread; ++i) list.push_back(NextTempFileName());
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::regex form(R"(^\.quenda-[0-9a-f]{12}\.tmp$)");
  // One set takes the names of all lists, 4 * 5000 = 20000, so a repeat shows whether one thread
  // or two were given it.
  std::set<Text> seen;
  for (const auto& list : names) {
    for (const Text& name : list) {
      ASSERT_TRUE(std::regex_match(TextToUtf8(name), form)) << TextToUtf8(name);
      ASSERT_TRUE(seen.insert(name).second) << "given twice: " << TextToUtf8(name);
      ASSERT_TRUE(IsTempFileName(name)) << TextToUtf8(name);
    }
  }
}

TEST(TempNameTest, OnlyNamesOfTheFormAreTemporaryFileNames) {
  // Each name breaks one rule: upper-case digits, text after the ending, no leading dot, 11
  // digits, 13 digits, a "g", an upper-case ending, nothing at all.
  for (const char16_t* name : {u".quenda-0123456789AB.tmp", u".quenda-0123456789ab.tmp.alt", u"quenda-0123456789ab.tmp",
                               u".quenda-0123456789a.tmp", u".quenda-0123456789abc.tmp", u".quenda-0123456789ag.tmp",
                               u".quenda-0123456789ab.TMP", u""}) {
    EXPECT_FALSE(IsTempFileName(name)) << TextToUtf8(name);
  }
  EXPECT_TRUE(IsTempFileName(u".quenda-0123456789ab.tmp"));
}

TEST(TempNameTest, EachTemporaryNameHasItsOwnNumber) {
  // A plain name's number is its digits; a resumable one's lies above all
  // of them; any other name has none.
  EXPECT_EQ(TempNameNumber(u".quenda-0123456789ab.tmp"), 0x0123456789ab);
  // Twelve hex digits are 48 bits, so plain numbers end at 2^48 - 1 and the resumable ones checked
  // below start at 2^48.
  EXPECT_EQ(TempNameNumber(u".quenda-ffffffffffff.tmp"), (int64_t{1} << 48) - 1);
  std::set<int64_t> numbers;
  SourceIdentity source;
  for (int i = 0; i < 1000; ++i) {
    // Only the index changes while the file name stays the same, so the numbers can differ only
    // through the source.
    source.index = static_cast<uint64_t>(i);
    const int64_t number = TempNameNumber(ResumableTempFileName(u"film.mkv", source));
    EXPECT_GE(number, int64_t{1} << 48);
    EXPECT_LT(number, int64_t{1} << 62);
    numbers.insert(number);
  }
  EXPECT_EQ(numbers.size(), 1000u);
  for (const char16_t* name : {u".quenda-0123456789AB.tmp", u".quenda-0123456789ab.tmp.alt", u"datei.txt",
                               u".quenda-r0123456789ab-0123456789ab.tm", u""}) {
    EXPECT_EQ(TempNameNumber(name), -1) << TextToUtf8(name);
  }
}

}  // namespace
}  // namespace quenda
