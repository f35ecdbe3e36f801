// The wildcard mask of the file search. Masks and names stand upper-cased,
// as the search passes them.
#include <gtest/gtest.h>

#include <vector>

#include "common/wildcard.h"

namespace quenda {
namespace {

TEST(WildcardMaskTest, MatchesAndMisses) {
  const struct {
    Text mask;
    std::vector<Text> matches;
    std::vector<Text> misses;
  } kRows[] = {
      // An empty mask matches nothing.
      {u"", {}, {u"", u"A", u".VERSTECKT"}},
      {u"*", {u"A", u".VERSTECKT", u"ABC.TXT"}, {}},
      // "*.*" matches every name, with a dot or without.
      {u"*.*", {u"ABC", u"ABC.TXT", u".VERSTECKT", u"A.B.C", u"LIED2.MP3"}, {}},
      {u"**", {u"A", u"ABC.TXT"}, {}},
      {u"*.*.*", {u"A.B", u"A.B.C"}, {u"ABC"}},
      {u"*.MP3", {u"LIED2.MP3", u"LIED.MP3", u".MP3"}, {u"LIED.MP3X", u"MP3", u"ABC.TXT"}},
      // A mask ending in ".*" also takes the name without a dot.
      {u"ABC.*", {u"ABC", u"ABC.TXT", u"ABC.", u"ABC.TAR.GZ"}, {u"ABCD", u"AB.TXT", u"XABC"}},
      {u"AB?", {u"ABC"}, {u"AB", u"ABCD", u"ABC.TXT", u"LIED.MP3"}},
      {u"AB?.*", {u"ABC", u"ABC.TXT"}, {u"AB", u"ABCD.TXT", u"LIED.MP3"}},
      {u"LIED?.MP3", {u"LIED2.MP3"}, {u"LIED.MP3", u"LIED23.MP3"}},
      {u"?PFEL.TXT", {u"ÄPFEL.TXT"}, {u"PFEL.TXT", u"ÄÄPFEL.TXT"}},
      {u"*E*.*3", {u"LIED2.MP3", u"LIED.MP3"}, {u"ABC.TXT", u"ÄPFEL.TXT", u"LIED.MP4"}},
      {u"??", {u"AB"}, {u"A", u"ABC", u"LIED2.MP3", u".VERSTECKT"}},
      {u"FEHLT.*", {u"FEHLT", u"FEHLT.TXT"}, {u"ABC", u"ABC.TXT", u"LIED2.MP3"}},
      // A "*" that took too little is widened when a later part fails.
      {u"A*BC", {u"ABC", u"ABBC", u"ABCBC", u"AXBCYBC"}, {u"ABCB", u"AC"}},
      {u"*A*B", {u"AB", u"XAYAB", u"ABAB"}, {u"ABA", u"BA"}},
      // Characters are compared exactly: the caller upper-cases.
      {u"abc", {u"abc"}, {u"ABC", u"Abc"}},
      // A surrogate pair is one character; a lone surrogate (an escaped
      // byte of a name) is one too.
      {u"?", {u"\U0001F600", u"\xDCFF", u"Ä"}, {u"\U0001F600\U0001F600", u"AB"}},
      {u"?.TXT", {u"\U0001F600.TXT"}, {u"\U0001F600\U0001F600.TXT"}},
      {u"\U0001F600*", {u"\U0001F600", u"\U0001F600.TXT"}, {u"\U0001F601", u"X\U0001F600"}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE("mask " + testing::PrintToString(row.mask));
    const WildcardMask mask(row.mask);
    for (const Text& name : row.matches) EXPECT_TRUE(mask.Matches(name)) << testing::PrintToString(name);
    for (const Text& name : row.misses) EXPECT_FALSE(mask.Matches(name)) << testing::PrintToString(name);
    // A search passes the names over only for a mask that misses none.
    EXPECT_EQ(mask.MatchesEveryName(), !row.matches.empty() && row.misses.empty());
  }
}

}  // namespace
}  // namespace quenda
