// The plan of a run on its own: which names count as taken, which files may
// still ask, and what Escape leaves of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "app/copy_plan.h"
#include "platform/errors.h"
#include "platform/locale.h"

namespace quenda {
namespace {

using State = PlannedFile::State;

// The function given to the constructor decides when two target names are the same. Here only
// identical text is, so the tests built on this plan do not depend on letter case.
CopyPlan ExactPlan() {
  return CopyPlan([](TextView a, TextView b) { return a == b; });
}

TEST(CopyPlanTest, NamesOfCopiesNotYetPlacedAreReserved) {
  // A name is expected to be reserved while its copy is under way or staged, unless the file is
  // dropped. The last row pairs kUnderWay with dropped to show that dropping outweighs the state.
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
    // State and dropped are written straight into the file, not reached through HandedOver or
    // Finished, so Reserved has to answer from what the file holds at the time of the call.
    file.state = row.state;
    file.dropped = row.dropped;
    EXPECT_EQ(plan.Reserved(u"\\dst\\a.txt"), row.reserved);
    // A name no copy has must stay free in every row; otherwise a Reserved that always said true
    // would pass half of them.
    EXPECT_FALSE(plan.Reserved(u"\\dst\\b.txt"));
  }
}

TEST(CopyPlanTest, LetterCaseFollowsTheTargetsRule) {
  CopyPlan plan([](TextView a, TextView b) { return platform::UpperCase(a) == platform::UpperCase(b); });
  // The third argument is false, so the name is not settled yet, and it is reserved all the same.
  plan.AddCopy(u"\\src\\A.txt", u"\\dst\\A.txt", false, false);
  EXPECT_TRUE(plan.Reserved(u"\\dst\\a.txt"));
  EXPECT_FALSE(plan.Reserved(u"\\dst\\b.txt"));
  // A rule that folds a character beyond ASCII to an ASCII letter (the
  // Kelvin sign to K, as some file systems do): such a name is the ASCII one.
  CopyPlan kelvin([](TextView a, TextView b) {
    const auto folded = [](TextView text) {
      Text upper = platform::UpperCase(text);
      std::replace(upper.begin(), upper.end(), u'\u212A', u'K');
      return upper;
    };
    return folded(a) == folded(b);
  });
  kelvin.AddCopy(u"\\src\\k.txt", u"\\dst\\k.txt", false, false);
  // Both directions are tried: an ASCII name in the plan asked for with the Kelvin sign, then the
  // reverse. A lookup that told names apart by their raw characters before asking the rule would
  // fail here.
  EXPECT_TRUE(kelvin.Reserved(u"\\dst\\\u212A.txt"));
  kelvin.AddCopy(u"\\src\\\u212A2.txt", u"\\dst\\\u212A2.txt", false, false);
  EXPECT_TRUE(kelvin.Reserved(u"\\dst\\K2.txt"));
  EXPECT_FALSE(kelvin.Reserved(u"\\dst\\m2.txt"));
}

TEST(CopyPlanTest, AnUnsettledNameMayStillAsk) {
  CopyPlan plan = ExactPlan();
  plan.AddCopy(u"\\src\\a.txt", u"\\dst\\a.txt", true, false);
  EXPECT_FALSE(plan.UnsettledAhead());
  // False as the third argument adds a copy whose name is not settled, and one such file among
  // settled ones is enough for UnsettledAhead.
  PlannedFile& untested = plan.AddCopy(u"\\src\\b.txt", u"\\dst\\b.txt", false, false);
  EXPECT_TRUE(plan.UnsettledAhead());
  // In this state the file no longer reserves its name, yet it must still count as unsettled: the
  // two answers are independent.
  untested.state = State::kNameTaken;  // its question is still to come
  EXPECT_TRUE(plan.UnsettledAhead());
  untested.state = State::kDone;
  EXPECT_FALSE(plan.UnsettledAhead());
}

TEST(CopyPlanTest, CopiesUnderWayAreCountedUntilAnsweredOrTakenBack) {
  CopyPlan plan = ExactPlan();
  // The reference is used after more files are added, so adding to the plan must not move the
  // files already in it.
  PlannedFile& a = plan.AddCopy(u"\\src\\a.txt", u"\\dst\\a.txt", true, false);
  // A file added as done keeps its place in the order, but it is neither counted by Active nor
  // offered by NextToHandOver, which goes from a straight to c.
  plan.AddDone(u"\\src\\b.txt", false, FileOutcome::kSkipped);
  PlannedFile& c = plan.AddCopy(u"\\src\\c.txt", u"\\dst\\c.txt", true, false);
  EXPECT_EQ(plan.Active(), 2u);
  // Asking does not advance anything; HandedOver is what moves the plan on to the next file.
  EXPECT_EQ(plan.NextToHandOver(), &a);
  plan.HandedOver(a);
  EXPECT_EQ(plan.NextToHandOver(), &c);
  plan.HandedOver(c);
  EXPECT_EQ(plan.NextToHandOver(), nullptr);
  EXPECT_EQ(plan.UnderWay(), 2u);
  CopyDone done{a.id, CopyDone::Result::kStopped, 0, nullptr};
  // The answer is matched to its file by id. A second answer for the same id gives null, so
  // UnderWay falls from 2 to 1 once and not twice.
  ASSERT_NE(plan.Finished(done), nullptr);
  EXPECT_EQ(plan.Finished(done), nullptr) << "answered once";
  EXPECT_EQ(plan.UnderWay(), 1u);
  // TakenBack returns how many files it took back. Such a file ends as done and dropped without
  // any answer through Finished.
  EXPECT_EQ(plan.TakenBack({c.id}), 1);
  EXPECT_EQ(plan.UnderWay(), 0u);
  EXPECT_TRUE(c.dropped);
  EXPECT_EQ(c.state, State::kDone);
}

TEST(CopyPlanTest, EscapeDropsEveryFileAfterAGivenOneOnce) {
  CopyPlan plan = ExactPlan();
  plan.AddCopy(u"\\src\\a.txt", u"\\dst\\a.txt", true, false);
  PlannedFile& b = plan.AddCopy(u"\\src\\b.txt", u"\\dst\\b.txt", true, false);
  // The id is kept by value, to recognise b at the front later and to reach the file added after
  // it, whose id is one higher.
  const uint64_t b_id = b.id;
  plan.AddDone(u"\\src\\c.txt", false, FileOutcome::kSkipped);
  // The result tells whether this call did the dropping, so a caller that adds up the results
  // counts a file once.
  EXPECT_TRUE(plan.Drop(b));
  EXPECT_FALSE(plan.Drop(b));
  // The given file itself is left alone. A file that was added as done is still dropped and
  // counted while it is in the plan.
  EXPECT_EQ(plan.DropAfter(plan.Front().id), 1);  // c.txt; b.txt was dropped already
  EXPECT_FALSE(plan.Front().dropped);
  plan.PopFront();
  EXPECT_EQ(plan.Front().id, b_id);
  // Find goes by id and not by position, so it still works after the front has been removed.
  EXPECT_EQ(plan.Find(b_id + 1)->source, u"\\src\\c.txt");
}

// A stand-in for a staged temporary file.
struct StagedData : FileSystem::Staged {
  bool TimeCarried() const override { return true; }
  bool AttributesCarried() const override { return true; }
};

// Builds the answer of a copy whose data is written: no error, and a fresh staged file that the
// answer owns until the plan deals with it.
CopyDone Staged(const PlannedFile& file) {
  return CopyDone{file.id, CopyDone::Result::kStaged, 0, std::make_unique<StagedData>()};
}

TEST(CopyPlanTest, ACopyStagedBehindOneUnderWayWaitsForItsTurn) {
  CopyPlan plan = ExactPlan();
  PlannedFile& a = plan.AddCopy(u"\\src\\a", u"\\dst\\a", true, false);
  PlannedFile& b = plan.AddCopy(u"\\src\\b", u"\\dst\\b", true, false);
  plan.HandedOver(a);
  plan.HandedOver(b);
  // The later copy finishes first. It keeps its staged state behind a, and comes to the front only
  // when a has been placed and popped.
  CopyDone b_done = Staged(b);
  plan.Finished(b_done);
  EXPECT_EQ(b.state, State::kStaged);
  EXPECT_EQ(&plan.Front(), &a) << "the front is still under way: nothing is due";
  EXPECT_EQ(plan.Front().state, State::kUnderWay);
  CopyDone a_done = Staged(a);
  plan.Finished(a_done);
  plan.Placed(a, true, true);
  EXPECT_EQ(a.outcome, FileOutcome::kCopied);
  plan.PopFront();
  EXPECT_EQ(plan.Front().state, State::kStaged);
}

TEST(CopyPlanTest, ACopyThatFindsNoRoomIsTriedAgainAloneWhileLaterOnesLeaveTheirs) {
  CopyPlan plan = ExactPlan();
  PlannedFile& a = plan.AddCopy(u"\\src\\a", u"\\dst\\a", true, false);
  PlannedFile& b = plan.AddCopy(u"\\src\\b", u"\\dst\\b", true, false);
  PlannedFile& c = plan.AddCopy(u"\\src\\c", u"\\dst\\c", true, false);
  for (PlannedFile* file : {&a, &b, &c}) plan.HandedOver(*file);
  // c is finished but not placed, so its temporary file still takes up room when a fails.
  CopyDone c_done = Staged(c);
  plan.Finished(c_done);
  CopyDone full{a.id, CopyDone::Result::kFailed, platform::kErrDiskFull, nullptr};
  plan.Finished(full);
  // a waits to be tried again; b is stopped, c's temporary file removed.
  EXPECT_EQ(a.state, State::kWaiting);
  // A copy under way can only be asked to stop; b stays under way until its answer arrives, and
  // until then a cannot be tried alone.
  EXPECT_TRUE(b.control.stop.load());
  EXPECT_EQ(c.state, State::kWaiting);
  // Removing the temporary file throws the written data away, so c goes back from staged to
  // waiting and has to be copied anew.
  EXPECT_EQ(c.staged, nullptr);
  EXPECT_EQ(plan.NextToHandOver(), nullptr) << "not beside b";
  // The request to stop may come too late, and b reports success. Its file must be given up as
  // well, or a would not get the room it is waiting for.
  CopyDone b_done = Staged(b);
  plan.Finished(b_done);
  EXPECT_EQ(b.state, State::kWaiting) << "handed over again after a";
  EXPECT_EQ(b.staged, nullptr);
  ASSERT_EQ(plan.NextToHandOver(), &a);
  plan.HandedOver(a);
  EXPECT_EQ(plan.NextToHandOver(), nullptr) << "nothing beside a";
  // Full again alone: it fails for good, and the others go on.
  plan.Finished(full);
  EXPECT_EQ(a.state, State::kDone);
  EXPECT_EQ(a.outcome, FileOutcome::kDataFailed);
  EXPECT_EQ(plan.NextToHandOver(), &b);
}

TEST(CopyPlanTest, AnEarlierCopyWithoutRoomTakesTheTurnAloneFromALaterOne) {
  // b finds no room beside a and c, then a finds none either: a goes alone
  // first, and b's turn alone is still to come, whatever b met beside the
  // others once a is placed.
  CopyPlan plan = ExactPlan();
  PlannedFile& a = plan.AddCopy(u"\\src\\a", u"\\dst\\a", true, false);
  PlannedFile& b = plan.AddCopy(u"\\src\\b", u"\\dst\\b", true, false);
  PlannedFile& c = plan.AddCopy(u"\\src\\c", u"\\dst\\c", true, false);
  for (PlannedFile* file : {&a, &b, &c}) plan.HandedOver(*file);
  CopyDone b_full{b.id, CopyDone::Result::kFailed, platform::kErrDiskFull, nullptr};
  plan.Finished(b_full);
  CopyDone c_full{c.id, CopyDone::Result::kFailed, platform::kErrDiskFull, nullptr};
  plan.Finished(c_full);
  // b and c are already waiting when this answer comes, but a was begun beside them, so its
  // failure is not final either.
  CopyDone a_full{a.id, CopyDone::Result::kFailed, platform::kErrDiskFull, nullptr};
  plan.Finished(a_full);
  // All three wait now, and the earliest takes the turn alone, although b was the first to fail.
  ASSERT_EQ(plan.NextToHandOver(), &a);
  plan.HandedOver(a);
  EXPECT_EQ(plan.NextToHandOver(), nullptr) << "nothing beside a";
  CopyDone a_done = Staged(a);
  plan.Finished(a_done);
  EXPECT_EQ(a.state, State::kStaged);
  // b and c go on together, as after any file; b finds no room beside c.
  ASSERT_EQ(plan.NextToHandOver(), &b);
  plan.HandedOver(b);
  ASSERT_EQ(plan.NextToHandOver(), &c);
  plan.HandedOver(c);
  // This is b's second failure, but c was under way beside it, so it counts no more than the
  // first. What makes a failure final is being alone, not the number of tries.
  plan.Finished(b_full);
  EXPECT_EQ(b.state, State::kWaiting) << "b has not been tried alone yet";
  EXPECT_TRUE(c.control.stop.load());
  CopyDone c_stopped{c.id, CopyDone::Result::kStopped, 0, nullptr};
  plan.Finished(c_stopped);
  ASSERT_EQ(plan.NextToHandOver(), &b);
  plan.HandedOver(b);
  EXPECT_EQ(plan.NextToHandOver(), nullptr) << "nothing beside b";
  // a is still staged at this point. An earlier copy that waits to be placed does not save b from
  // failing.
  plan.Finished(b_full);
  EXPECT_EQ(b.state, State::kDone) << "no room for b alone: a failure";
  EXPECT_EQ(b.outcome, FileOutcome::kDataFailed);
}

TEST(CopyPlanTest, NoRoomWithNothingAfterItIsAFailure) {
  // Access denied is the contrast to the errors about space: for it, company must make no
  // difference.
  for (const uint32_t error : {platform::kErrDiskFull, platform::kErrHandleDiskFull, platform::kErrDiskQuotaExceeded,
                               platform::kErrAccessDenied}) {
    SCOPED_TRACE(error);
    CopyPlan plan = ExactPlan();
    PlannedFile& a = plan.AddCopy(u"\\src\\a", u"\\dst\\a", true, false);
    PlannedFile& b = plan.AddCopy(u"\\src\\b", u"\\dst\\b", true, false);
    plan.HandedOver(a);
    CopyDone failed{a.id, CopyDone::Result::kFailed, error, nullptr};
    plan.Finished(failed);
    EXPECT_EQ(a.state, State::kDone) << "b is not under way: it holds no room";
    plan.HandedOver(b);
    // A later copy under way is what b needs to be given another try, so c is added and handed
    // over before b's answer arrives.
    PlannedFile& c = plan.AddCopy(u"\\src\\c", u"\\dst\\c", true, false);
    plan.HandedOver(c);
    CopyDone b_failed{b.id, CopyDone::Result::kFailed, error, nullptr};
    plan.Finished(b_failed);
    // With c beside it, b waits only for an error that IsOutOfRoom accepts; with another error it
    // ends at once.
    EXPECT_EQ(b.state, IsOutOfRoom(error) ? State::kWaiting : State::kDone);
  }
}

TEST(CopyPlanTest, ACopyThatCanOpenNoMoreFilesBesideOthersIsTriedAgainAloneAndFewerAreHeldAfter) {
  // Met on the target (the temporary file) or on the source (its open).
  for (const uint32_t error : {platform::kErrTooManyOpenFiles, platform::OnSource(platform::kErrTooManyOpenFiles)}) {
    SCOPED_TRACE(error);
    CopyPlan plan = ExactPlan();
    // The limit starts well above the four copies, so the falls to 3 and then 2 come from the
    // failures.
    plan.LimitTempFiles(10);
    PlannedFile& a = plan.AddCopy(u"\\src\\a", u"\\dst\\a", true, false);
    PlannedFile& b = plan.AddCopy(u"\\src\\b", u"\\dst\\b", true, false);
    PlannedFile& c = plan.AddCopy(u"\\src\\c", u"\\dst\\c", true, false);
    PlannedFile& d = plan.AddCopy(u"\\src\\d", u"\\dst\\d", true, false);
    for (PlannedFile* file : {&a, &b, &c, &d}) plan.HandedOver(*file);
    CopyDone d_failed{d.id, CopyDone::Result::kFailed, error, nullptr};
    plan.Finished(d_failed);
    EXPECT_EQ(d.state, State::kWaiting) << "d failed beside a, b and c";
    EXPECT_EQ(plan.TempFileRoom(), 3u) << "fewer than the four held when d failed";
    // c comes before d, so it may keep its staged file although d is waiting to be tried again.
    CopyDone c_done = Staged(c);
    plan.Finished(c_done);
    CopyDone b_failed{b.id, CopyDone::Result::kFailed, error, nullptr};
    plan.Finished(b_failed);
    EXPECT_EQ(b.state, State::kWaiting);
    EXPECT_EQ(c.staged, nullptr) << "the later copy leaves its file to b";
    EXPECT_EQ(c.state, State::kWaiting);
    EXPECT_EQ(d.state, State::kWaiting);
    // When b failed, three were held: a and b under way and c staged. The room falls to one less
    // than that.
    EXPECT_EQ(plan.TempFileRoom(), 2u);
    EXPECT_EQ(plan.NextToHandOver(), nullptr) << "not beside a";
    // a ends staged and keeps its file; b's turn needs only that no other copy is under way.
    CopyDone a_done = Staged(a);
    plan.Finished(a_done);
    ASSERT_EQ(plan.NextToHandOver(), &b);
    plan.HandedOver(b);
    EXPECT_EQ(plan.NextToHandOver(), nullptr) << "nothing beside b";
    // Alone, b still opens nothing: that is its failure.
    plan.Finished(b_failed);
    EXPECT_EQ(b.state, State::kDone);
    EXPECT_EQ(b.outcome, FileOutcome::kDataFailed);
    // The error is kept as it was reported, so one marked as met on the source keeps that mark.
    EXPECT_EQ(b.error, error);
    EXPECT_EQ(plan.NextToHandOver(), &c);
  }
}

TEST(CopyPlanTest, TheRoomForTemporaryFilesIsAtLeastOne) {
  CopyPlan plan = ExactPlan();
  EXPECT_GE(plan.TempFileRoom(), 128u) << "no bound but the job's own";
  // A limit of zero is raised to one.
  plan.LimitTempFiles(0);
  EXPECT_EQ(plan.TempFileRoom(), 1u);
  PlannedFile& a = plan.AddCopy(u"\\src\\a", u"\\dst\\a", true, false);
  PlannedFile& b = plan.AddCopy(u"\\src\\b", u"\\dst\\b", true, false);
  // Both are handed over in spite of a room of one, so that b can fail beside a and the plan has a
  // reason to lower the room further.
  plan.HandedOver(a);
  plan.HandedOver(b);
  CopyDone b_failed{b.id, CopyDone::Result::kFailed, platform::kErrTooManyOpenFiles, nullptr};
  plan.Finished(b_failed);
  EXPECT_EQ(plan.TempFileRoom(), 1u) << "one copy at a time still goes";
}

// The events that end a copy's writing free its name; the plan's other
// copies of one name (by the target's rule) still hold it.
TEST(CopyPlanTest, ANameIsFreeOnceNoCopyWritesItAnyMore) {
  const struct {
    const char* what;
    // Each row drives the file through the plan's own calls, in the order a run makes them,
    // instead of setting its state by hand.
    std::function<void(CopyPlan&, PlannedFile&)> event;
    bool reserved;
  } rows[] = {
      {"waiting", [](CopyPlan&, PlannedFile&) {}, true},
      {"under way", [](CopyPlan& plan, PlannedFile& file) { plan.HandedOver(file); }, true},
      {"staged",
       [](CopyPlan& plan, PlannedFile& file) {
         plan.HandedOver(file);
         CopyDone done = Staged(file);
         plan.Finished(done);
       },
       true},
      {"placed",
       [](CopyPlan& plan, PlannedFile& file) {
         plan.HandedOver(file);
         CopyDone done = Staged(file);
         plan.Finished(done);
         plan.Placed(file, true, true);
       },
       false},
      {"failed",
       [](CopyPlan& plan, PlannedFile& file) {
         plan.HandedOver(file);
         CopyDone done{file.id, CopyDone::Result::kFailed, platform::kErrAccessDenied, nullptr};
         plan.Finished(done);
       },
       false},
      {"dropped while waiting", [](CopyPlan& plan, PlannedFile& file) { plan.Drop(file); }, false},
      {"dropped while under way",
       [](CopyPlan& plan, PlannedFile& file) {
         plan.HandedOver(file);
         // The name is free as soon as the file is dropped, without waiting for the copy's answer.
         plan.Drop(file);
       },
       false},
      {"taken back",
       [](CopyPlan& plan, PlannedFile& file) {
         plan.HandedOver(file);
         plan.TakenBack({file.id});
       },
       false},
      {"its name found taken, then copied under another",
       [](CopyPlan& plan, PlannedFile& file) {
         plan.HandedOver(file);
         CopyDone done{file.id, CopyDone::Result::kLarge, 0, nullptr};
         plan.Finished(done);
         // The order matters: the answer comes first, then the look that finds the name taken,
         // then the new target. From there on the file holds the new name and no longer the old
         // one.
         plan.Looked(file, /*free=*/false);
         plan.SettledToCopy(file, u"\\dst\\A (2).TXT", false);
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    CopyPlan plan([](TextView a, TextView b) { return platform::UpperCase(a) == platform::UpperCase(b); });
    PlannedFile& file = plan.AddCopy(u"\\src\\a.txt", u"\\dst\\a.txt", true, false);
    row.event(plan, file);
    EXPECT_EQ(plan.Reserved(u"\\dst\\A.TXT"), row.reserved);
    // The expectation is read from the row's label: only the one containing "another" ends under
    // the second name. Rewording a label can therefore change what is tested.
    EXPECT_EQ(plan.Reserved(u"\\dst\\a (2).txt"), std::string(row.what).find("another") != std::string::npos);
    // A second copy of the name keeps it, whatever became of the first.
    PlannedFile& second = plan.AddCopy(u"\\src\\b\\a.txt", u"\\dst\\A.txt", true, false);
    EXPECT_TRUE(plan.Reserved(u"\\dst\\a.txt"));
    // Dropping the second copy must give up its own hold and no more. In the waiting row the first
    // copy still holds the name, so it stays reserved; a plan that noted each name just once would
    // free it here.
    plan.Drop(second);
    EXPECT_EQ(plan.Reserved(u"\\dst\\a.txt"), row.reserved);
  }
}

}  // namespace
}  // namespace quenda
