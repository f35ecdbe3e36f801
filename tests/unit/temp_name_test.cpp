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

// Each thread fills its own inner vector, and the outer one has its full size before the first
// thread starts, so the references stay valid and the lists need no lock. The threads meet only
// inside NextTempFileName. The 20000 names are compared after the joins, on one thread.
TEST(TempNameTest, NamesHaveTheirFormAndNeverRepeat) {
  constexpr int kThreads = 4;
  constexpr int kNamesPerThread = 5000;
  std::vector<std::vector<Text>> names(kThreads);
  std::vector<std::thread> threads;
  for (auto& list : names) {
    threads.emplace_back([&list] {
      for (int i = 0; i < kNamesPerThread; ++i) list.push_back(NextTempFileName());
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::regex form(R"(^\.quenda-[0-9a-f]{12}\.tmp$)");
  std::set<Text> seen;
  for (const auto& list : names) {
    for (const Text& name : list) {
      ASSERT_TRUE(std::regex_match(TextToUtf8(name), form)) << TextToUtf8(name);
      // insert gives false in second when the name is already in the set, whichever thread got it.
      ASSERT_TRUE(seen.insert(name).second) << "given twice: " << TextToUtf8(name);
      ASSERT_TRUE(IsTempFileName(name)) << TextToUtf8(name);
    }
  }
}

TEST(TempNameTest, OnlyNamesOfTheFormAreTemporaryFileNames) {
  // Each non-empty name breaks the form in one place: upper-case digits, text after the end, no
  // leading dot, 11 digits, 13 digits, the non-hex g, an upper-case ending.
  for (const char16_t* name : {u".quenda-0123456789AB.tmp", u".quenda-0123456789ab.tmp.alt", u"quenda-0123456789ab.tmp",
                               u".quenda-0123456789a.tmp", u".quenda-0123456789abc.tmp", u".quenda-0123456789ag.tmp",
                               u".quenda-0123456789ab.TMP", u""}) {
    EXPECT_FALSE(IsTempFileName(name)) << TextToUtf8(name);
  }
  EXPECT_TRUE(IsTempFileName(u".quenda-0123456789ab.tmp"));
}

}  // namespace
}  // namespace quenda
