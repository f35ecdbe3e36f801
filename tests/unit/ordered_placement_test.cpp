// Copies placed in walk order whichever ends first: staged ones wait for
// the ones before them, a name found taken holds the later ones back, and
// an ended run places nothing after its file but what is placed already.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ordered_placement.h"
#include "memory_file_system.h"

namespace quenda {
namespace {

using testing_support::MemoryFileSystem;
using Result = CopyDone::Result;

class OrderedPlacementTest : public ::testing::Test {
 protected:
  OrderedPlacementTest() {
    file_system.AddFolder(u"\\src");
    file_system.AddFolder(u"\\dst");
    for (const char16_t* name : {u"a", u"b", u"c"}) file_system.AddFile(Text(u"\\src\\") + name, TextToUtf8(name));
  }

  CopyTask Task(uint64_t id, const char16_t* name, bool settled = true) {
    CopyTask task{id, Text(u"\\src\\") + name, Text(u"\\dst\\") + name, settled};
    placement.Expect(task);
    return task;
  }

  // Runs a task's copy up to its staged file.
  CopyDone Stage(CopyTask& task) {
    CopyDone done;
    RunCopyTask(file_system, task, nullptr, done);
    EXPECT_EQ(done.result, Result::kStaged);
    return done;
  }

  static std::vector<std::string> Ended(const std::vector<CopyDone>& finished) {
    std::vector<std::string> ids;
    for (const CopyDone& done : finished) {
      ids.push_back(std::to_string(done.id) + (done.result == Result::kPlaced ? " placed" : " not placed"));
    }
    return ids;
  }

  MemoryFileSystem file_system;
  OrderedPlacement placement{file_system};
};

TEST_F(OrderedPlacementTest, ALaterCopyWaitsStagedForTheOnesBeforeIt) {
  CopyTask a = Task(1, u"a");
  CopyTask b = Task(2, u"b");
  CopyTask c = Task(3, u"c");
  EXPECT_TRUE(placement.Ended(Stage(c)).empty());
  EXPECT_TRUE(placement.Ended(Stage(b)).empty());
  EXPECT_FALSE(file_system.Exists(u"\\dst\\b"));
  EXPECT_EQ(Ended(placement.Ended(Stage(a))),
            (std::vector<std::string>{"1 placed", "2 placed", "3 placed"}));
  EXPECT_TRUE(file_system.Exists(u"\\dst\\c"));
}

TEST_F(OrderedPlacementTest, ANameFoundTakenHoldsTheLaterOnesBackUntilSettled) {
  file_system.AddFile(u"\\dst\\a", "fremd");
  CopyTask a = Task(1, u"a", /*settled=*/false);
  CopyTask b = Task(2, u"b", /*settled=*/false);
  EXPECT_TRUE(placement.Ended(Stage(b)).empty());
  const std::vector<CopyDone> taken = placement.Ended(Stage(a));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].result, Result::kNameTaken);
  EXPECT_NE(taken[0].staged, nullptr);  // kept for the name the job settles
  EXPECT_FALSE(file_system.Exists(u"\\dst\\b"));
  EXPECT_EQ(Ended(placement.Resolved(1)), (std::vector<std::string>{"2 placed"}));
}

TEST_F(OrderedPlacementTest, AnEndedRunPlacesNothingAfterItsFileButWhatIsPlacedAlready) {
  CopyTask a = Task(1, u"a");
  CopyTask b = Task(2, u"b");
  CopyTask c = Task(3, u"c");
  EXPECT_EQ(Ended(placement.Ended(Stage(a))), (std::vector<std::string>{"1 placed"}));
  EXPECT_TRUE(placement.Ended(Stage(c)).empty());
  // The job still sees a.txt as its oldest line: a.txt is placed, so the
  // run ends after it; c.txt, staged behind b.txt, is not placed.
  uint64_t bound = 0;
  EXPECT_TRUE(placement.PlaceNoneAfter(1, bound).empty());
  EXPECT_EQ(bound, 1u);
  EXPECT_EQ(Ended(placement.Ended(Stage(b))), (std::vector<std::string>{"2 not placed", "3 not placed"}));
  EXPECT_FALSE(file_system.Exists(u"\\dst\\b"));
  EXPECT_FALSE(file_system.Exists(u"\\dst\\c"));
}

TEST_F(OrderedPlacementTest, CopiesPlacedBeforeTheRunEndedKeepTheirPlace) {
  CopyTask a = Task(1, u"a");
  CopyTask b = Task(2, u"b");
  Task(3, u"c");
  EXPECT_TRUE(placement.Ended(Stage(b)).empty());
  EXPECT_EQ(Ended(placement.Ended(Stage(a))), (std::vector<std::string>{"1 placed", "2 placed"}));
  // Ended at a.txt while b.txt was placed already: b.txt stays and is told.
  uint64_t bound = 0;
  placement.PlaceNoneAfter(1, bound);
  EXPECT_EQ(bound, 2u);
}

}  // namespace
}  // namespace quenda
