// File-name patterns with wildcards, as a file search takes them.
#pragma once

#include <vector>

#include "common/text.h"

namespace quenda {

// A pattern: "*" matches any run of characters, "?" exactly one, every other
// character itself; a surrogate pair counts as one character. A pattern
// ending in ".*" also takes names without a dot: "abc.*" matches "abc", and
// "*.*" matches every name. An empty pattern matches nothing.
//
// Characters are compared exactly; a search that ignores case passes the
// pattern and the names upper-cased.
class WildcardMask {
 public:
  explicit WildcardMask(TextView mask);

  bool Matches(TextView name) const;

  // Whether every name matches ("*", "*.*"), so that a search need not
  // look at the names at all.
  bool MatchesEveryName() const { return every_name_; }

 private:
  using Characters = std::vector<char32_t>;

  static Characters SplitCharacters(TextView text);
  static bool MatchCharacters(const Characters& mask, const Characters& name);

  Characters mask_;
  // The pattern without its final ".*", for names without a dot.
  Characters without_dot_;
  bool has_dot_star_ = false;
  bool every_name_ = false;
};

}  // namespace quenda
