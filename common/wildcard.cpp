/*
 * Splits a pattern into code points once, then tests each name against it with a greedy walk. A
 * pattern ending in ".*" also gets a second form without that ending. A name matches when either
 * form fits.
 */
#include "common/wildcard.h"

#include <algorithm>

namespace quenda {

WildcardMask::WildcardMask(TextView mask) : mask_(SplitCharacters(mask)) {
  if (mask_.size() >= 2 && mask_[mask_.size() - 2] == U'.' && mask_.back() == U'*') {
    without_dot_.assign(mask_.begin(), mask_.end() - 2);
    has_dot_star_ = true;
  }
  const auto only_stars = [](const Characters& characters) {
    return std::all_of(characters.begin(), characters.end(), [](char32_t c) { return c == U'*'; });
  };
  every_name_ = !mask_.empty() && (only_stars(mask_) || (has_dot_star_ && only_stars(without_dot_)));
}

bool WildcardMask::Matches(TextView name) const {
  // The walk alone would let an empty mask match an empty name.
  if (mask_.empty()) return false;
  const Characters characters = SplitCharacters(name);
  return MatchCharacters(mask_, characters) || (has_dot_star_ && MatchCharacters(without_dot_, characters));
}

WildcardMask::Characters WildcardMask::SplitCharacters(TextView text) {
  Characters characters;
  characters.reserve(text.size());
  for (size_t i = 0; i < text.size();) characters.push_back(NextCodePoint(text, i));
  return characters;
}

// Walks mask and name side by side. The last "*" seen is the one to widen
// by one more character when a later part of the mask fails.
bool WildcardMask::MatchCharacters(const Characters& mask, const Characters& name) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t m = 0;
  size_t n = 0;
  size_t star = kNone;
  size_t star_name = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == U'?' || (mask[m] != U'*' && mask[m] == name[n]))) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == U'*') {
      star = m++;
      star_name = n;
    } else if (star != kNone) {
      // Mask "*ab" on "aab": b fails at index 1, so the star takes the first a and the walk
      // resumes at index 1, where ab fits.
      m = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  // Leftover stars match an empty run; any other leftover means the name ended too early.
  return m == mask.size();
}

}  // namespace quenda
