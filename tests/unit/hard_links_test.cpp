#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/hard_links.h"
#include "platform/errors.h"

namespace quenda {
namespace {

constexpr HardLinks::Key kFile{1, 42};
constexpr HardLinks::Key kOther{1, 43};

// Follows key, linking by answering `answer`; tells what was linked to.
struct Follower {
  bool linked = false;
  bool leads = false;
  Text existing;
  void Run(HardLinks& links, const HardLinks::Key& key, uint32_t answer = 0) {
    linked = links.Follow(
        key,
        [&](TextView path) {
          existing = Text(path);
          return answer;
        },
        leads);
  }
};

TEST(HardLinksTest, TheFirstNameLeadsAndTheOthersLinkToItsCopyWhereverItStands) {
  HardLinks links;
  Follower first;
  first.Run(links, kFile);
  EXPECT_FALSE(first.linked);
  EXPECT_TRUE(first.leads);
  // Another file is not held up by it.
  Follower other;
  other.Run(links, kOther);
  EXPECT_TRUE(other.leads);

  // A name that comes while the data are copied waits for the copy.
  Follower second;
  std::thread waiting([&] { second.Run(links, kFile); });
  links.Staged(kFile, u"\\dst\\.quenda-1.tmp");
  waiting.join();
  EXPECT_TRUE(second.linked);
  EXPECT_FALSE(second.leads);
  EXPECT_EQ(second.existing, u"\\dst\\.quenda-1.tmp");

  // Placed, the copy is found under its name.
  EXPECT_EQ(links.Place(kFile, [] { return 0u; }, u"\\dst\\a"), 0u);
  Follower third;
  third.Run(links, kFile);
  EXPECT_TRUE(third.linked);
  EXPECT_EQ(third.existing, u"\\dst\\a");
  // A placement that failed leaves it where it was.
  EXPECT_EQ(links.Place(kFile, [] { return platform::kErrAccessDenied; }, u"\\dst\\b"), platform::kErrAccessDenied);
  third.Run(links, kFile);
  EXPECT_EQ(third.existing, u"\\dst\\a");
}

TEST(HardLinksTest, ATargetThatCannotLinkAndALeaderThatGoesGiveCopies) {
  HardLinks links;
  Follower first;
  first.Run(links, kFile);
  links.Staged(kFile, u"\\dst\\.quenda-1.tmp");
  // The link refused: this name copies its data; the leader stays.
  Follower refused;
  refused.Run(links, kFile, platform::kErrNotSupported);
  EXPECT_FALSE(refused.linked);
  EXPECT_FALSE(refused.leads);
  // Another temporary file going does not matter; the leader's does.
  links.Dropped(kFile, u"\\dst\\.quenda-2.tmp");
  Follower still;
  still.Run(links, kFile);
  EXPECT_TRUE(still.linked);
  links.Dropped(kFile, u"\\dst\\.quenda-1.tmp");
  Follower next;
  next.Run(links, kFile);
  EXPECT_FALSE(next.linked);
  EXPECT_TRUE(next.leads);
  // A leader whose copy failed lets the next name lead, also one waiting.
  Follower waiting_one;
  std::thread waiting([&] { waiting_one.Run(links, kFile); });
  links.Dropped(kFile);
  waiting.join();
  EXPECT_TRUE(waiting_one.leads);
  EXPECT_FALSE(waiting_one.linked);
}

}  // namespace
}  // namespace quenda
