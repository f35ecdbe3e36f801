// The plan of a run on its own: which names count as taken, which files may
// still ask, and what Escape leaves of it.
#include <gtest/gtest.h>

#include "app/copy_plan.h"
#include "platform/locale.h"

namespace quenda {
namespace {

using State = PlannedFile::State;

CopyPlan ExactPlan() {
  return CopyPlan([](TextView a, TextView b) { return a == b; });
}

TEST(CopyPlanTest, NamesOfCopiesNotYetPlacedAreReserved) {
  const struct {
    const char* what;
    State state;
    bool dropped;
    bool reserved;
  } rows[] = {
      {"under way", State::kUnderWay, false, true},
      {"staged, waiting for its turn", State::kStaged, false, true},
      {"found its name taken", State::kNameTaken, false, false},
      {"done", State::kDone, false, false},
      {"under way, but the run ended before it", State::kUnderWay, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    CopyPlan plan = ExactPlan();
    PlannedFile& file = plan.AddCopy(u"\\src\\a.txt", u"\\dst\\a.txt", true, false);
    file.state = row.state;
    file.dropped = row.dropped;
    EXPECT_EQ(plan.Reserved(u"\\dst\\a.txt"), row.reserved);
    EXPECT_FALSE(plan.Reserved(u"\\dst\\b.txt"));
  }
}

TEST(CopyPlanTest, LetterCaseFollowsTheTargetsRule) {
  CopyPlan plan([](TextView a, TextView b) { return platform::UpperCase(a) == platform::UpperCase(b); });
  plan.AddCopy(u"\\src\\A.txt", u"\\dst\\A.txt", false, false);
  EXPECT_TRUE(plan.Reserved(u"\\dst\\a.txt"));
}

TEST(CopyPlanTest, AnUnsettledNameMayStillAsk) {
  CopyPlan plan = ExactPlan();
  plan.AddCopy(u"\\src\\a.txt", u"\\dst\\a.txt", true, false);
  EXPECT_FALSE(plan.UnsettledAhead());
  PlannedFile& untested = plan.AddCopy(u"\\src\\b.txt", u"\\dst\\b.txt", false, false);
  EXPECT_TRUE(plan.UnsettledAhead());
  untested.state = State::kNameTaken;  // its question is still to come
  EXPECT_TRUE(plan.UnsettledAhead());
  untested.state = State::kDone;
  EXPECT_FALSE(plan.UnsettledAhead());
}

TEST(CopyPlanTest, CopiesUnderWayAreCountedUntilAnsweredOrTakenBack) {
  CopyPlan plan = ExactPlan();
  const uint64_t a = plan.AddCopy(u"\\src\\a.txt", u"\\dst\\a.txt", true, false).id;
  plan.AddDone(u"\\src\\b.txt", false, FileOutcome::kSkipped);
  const uint64_t c = plan.AddCopy(u"\\src\\c.txt", u"\\dst\\c.txt", true, false).id;
  EXPECT_EQ(plan.UnderWay(), 2u);
  ASSERT_NE(plan.Answered(a), nullptr);
  EXPECT_EQ(plan.Answered(a), nullptr) << "answered once";
  EXPECT_EQ(plan.UnderWay(), 1u);
  EXPECT_TRUE(plan.TakeBack(c));
  EXPECT_EQ(plan.UnderWay(), 0u);
  EXPECT_TRUE(plan.Find(c)->dropped);
  EXPECT_EQ(plan.Find(c)->state, State::kDone);
}

TEST(CopyPlanTest, EscapeDropsEveryFileAfterTheFirstOnce) {
  CopyPlan plan = ExactPlan();
  plan.AddCopy(u"\\src\\a.txt", u"\\dst\\a.txt", true, false);
  const uint64_t b = plan.AddCopy(u"\\src\\b.txt", u"\\dst\\b.txt", true, false).id;
  plan.AddDone(u"\\src\\c.txt", false, FileOutcome::kSkipped);
  EXPECT_TRUE(plan.Drop(b));
  EXPECT_FALSE(plan.Drop(b));
  EXPECT_EQ(plan.DropAfterFront(), 1);  // c.txt; b.txt was dropped already
  EXPECT_FALSE(plan.Front().dropped);
  plan.PopFront();
  EXPECT_EQ(plan.Front().id, b);
  EXPECT_EQ(plan.Find(b + 1)->source, u"\\src\\c.txt");
}

}  // namespace
}  // namespace quenda
