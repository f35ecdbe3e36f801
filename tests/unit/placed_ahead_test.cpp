// A new file that takes its name on its copy's thread, ahead of its turn:
// only where the name is free, taken away again only while the name still
// holds that copy, and removed by the cleanup at an end from outside until
// its turn has come. Real files in a folder of the test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>

#include "app/file_copy.h"
#include "platform/posix/posix_util.h"
#include "platform/temp_file_registry.h"
#include "platform/temp_file_registry_testing.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;

class PlacedAheadFileTest : public ::testing::Test {
 public:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quenda-ahead-" + std::to_string(std::random_device()()));
    ASSERT_TRUE(fs::create_directory(folder_));
    Write("quelle", "die Daten");
    // A time of its own, far from now: a file written later differs.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (folder_ / "quelle").c_str(), times, 0), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  Text PathOf(const std::string& name) const { return platform::posix::FromSystemPath((folder_ / name).string()); }
  void Write(const std::string& name, const std::string& data) const {
    std::ofstream(folder_ / name, std::ios::binary) << data;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The source staged for "ziel".
  std::unique_ptr<FileSystem::Staged> Staged() {
    uint32_t error = 0;
    const std::unique_ptr<FileSystem::Source> source = OpenSourceFile(PathOf("quelle"), error);
    EXPECT_TRUE(source) << error;
    CopyControl control;
    std::unique_ptr<FileSystem::Staged> staged;
    EXPECT_EQ(StageFile(*source, PathOf("ziel"), control, staged, error), FileSystem::StageResult::kStaged) << error;
    return staged;
  }

  fs::path folder_;
};

TEST_F(PlacedAheadFileTest, TakenBackOnlyWhileItsNameHoldsTheCopy) {
  const struct {
    const char* what;
    // What stands at the copy's name when the run takes it back.
    std::function<void(PlacedAheadFileTest&)> meanwhile;
    bool gone;
  } rows[] = {
      {"the copy itself", [](PlacedAheadFileTest&) {}, true},
      {"another file put there",
       [](PlacedAheadFileTest& test) {
         fs::remove(test.folder_ / "ziel");
         test.Write("ziel", "fremd");
       },
       false},
      {"a link to the source put there",
       [](PlacedAheadFileTest& test) {
         fs::remove(test.folder_ / "ziel");
         fs::create_symlink(test.folder_ / "quelle", test.folder_ / "ziel");
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(folder_ / "ziel");
    const std::unique_ptr<FileSystem::Staged> staged = Staged();
    ASSERT_TRUE(PlaceFileAhead(*staged, PathOf("ziel")));
    EXPECT_EQ(Read("ziel"), "die Daten");
    row.meanwhile(*this);
    TakeBackPlacedFile(*staged, PathOf("ziel"));
    EXPECT_EQ(fs::exists(fs::symlink_status(folder_ / "ziel")), !row.gone);
    EXPECT_EQ(Read("quelle"), "die Daten");
  }
}

TEST_F(PlacedAheadFileTest, ATakenNameIsLeftAloneAndTheCopyStaysStaged) {
  Write("ziel", "fremd");
  const std::unique_ptr<FileSystem::Staged> staged = Staged();
  EXPECT_FALSE(PlaceFileAhead(*staged, PathOf("ziel")));
  EXPECT_EQ(Read("ziel"), "fremd");
  // Placed in its turn instead, in place of the file there.
  uint32_t error = 0;
  EXPECT_EQ(PlaceFile(*staged, PathOf("ziel"), /*replaces=*/true, error), FileSystem::PlaceResult::kPlaced) << error;
  EXPECT_EQ(Read("ziel"), "die Daten");
}

TEST_F(PlacedAheadFileTest, TheCleanupAtAnEndFromOutsideRemovesItUntilItsTurn) {
  for (const bool turn_came : {false, true}) {
    SCOPED_TRACE(turn_came ? "its turn came" : "before its turn");
    fs::remove(folder_ / "ziel");
    {
      const std::unique_ptr<FileSystem::Staged> staged = Staged();
      ASSERT_TRUE(PlaceFileAhead(*staged, PathOf("ziel")));
      if (turn_came) SettlePlacedFile(*staged);
      platform::RemoveTempFilesAtEnd();
    }
    EXPECT_EQ(fs::exists(folder_ / "ziel"), turn_came);
    platform::ResetTempFileRegistry();
  }
}

}  // namespace
}  // namespace quenda
