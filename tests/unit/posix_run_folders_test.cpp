// The run's folders on POSIX systems: below them nothing is reached through
// a link, a folder the run holds stays the folder it was, and a folder made
// anew is found again. Every case runs with openat2 and name by name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/entries.h"
#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"
#include "platform/run_folders.h"
#include "platform/search.h"

namespace quenda::platform {
namespace {

using posix::FromSystemPath;

class RunFoldersTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/quenda-run-folders-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    root_ = folder;
    for (const char* name : {"quelle", "quelle/unter", "ziel", "ziel/unter", "fremd"}) Mkdir(name);
    Write("quelle/unter/a.txt", "quelle");
    Write("fremd/a.txt", "fremd");
    posix::ReachNameByNameForTesting(GetParam());
    HoldRunFolders(PathOf(u"quelle\\"), PathOf(u"ziel\\"));
  }

  void TearDown() override {
    LetRunFoldersGo();
    posix::ReachNameByNameForTesting(false);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string Sys(const std::string& name) const { return root_ + "/" + name; }
  Text PathOf(TextView name) const { return FromSystemPath(root_) + u"\\" + Text(name); }
  void Mkdir(const std::string& name) const { ASSERT_EQ(mkdir(Sys(name).c_str(), 0755), 0) << name; }
  void Write(const std::string& name, const std::string& data) const {
    const int fd = open(Sys(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
  }
  // The other user's move: the folder goes elsewhere, a link to a folder
  // outside both takes its name.
  void SwapForLink(const std::string& folder, const std::string& moved_to) const {
    ASSERT_EQ(rename(Sys(folder).c_str(), Sys(moved_to).c_str()), 0);
    ASSERT_EQ(symlink(Sys("fremd").c_str(), Sys(folder).c_str()), 0);
  }
  uint32_t MakeFileAt(TextView path) const {
    FileStream stream;
    return stream.CreateNew(PathOf(path));
  }
  std::string ReadAt(TextView path, uint32_t& error) const {
    FileStream stream;
    error = stream.OpenRead(PathOf(path));
    if (error != kErrSuccess) return {};
    char data[16] = {};
    size_t done = 0;
    stream.Read(data, sizeof data, done);
    return std::string(data, done);
  }

  std::string root_;
};

TEST_P(RunFoldersTest, AHeldTargetFolderKeepsTakingItsFilesAfterItWasMovedAndALinkTookItsName) {
  // The folder is held once something was made in it.
  ASSERT_EQ(MakeFileAt(u"ziel\\unter\\erst.txt"), kErrSuccess);
  SwapForLink("ziel/unter", "ziel/weg");
  EXPECT_EQ(MakeFileAt(u"ziel\\unter\\dann.txt"), kErrSuccess);
  EXPECT_EQ(MakeFolder(PathOf(u"ziel\\unter\\tief")), kErrSuccess);
  EXPECT_EQ(SetLastWriteTime(PathOf(u"ziel\\unter\\"), ExactTime{1'000'000'000, 5}), kErrSuccess);
  EXPECT_TRUE(std::filesystem::exists(Sys("ziel/weg/dann.txt")));
  EXPECT_TRUE(std::filesystem::is_directory(Sys("ziel/weg/tief")));
  struct stat moved {};
  ASSERT_EQ(stat(Sys("ziel/weg").c_str(), &moved), 0);
  EXPECT_EQ(moved.st_mtim.tv_sec, 1'000'000'000);
  // Where the link leads nothing has changed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Sys("fremd")), {}), 1);
}

TEST_P(RunFoldersTest, ALinkOnTheWayToAFolderNotHeldYetIsNeverFollowed) {
  SwapForLink("ziel/unter", "ziel/weg");
  SwapForLink("quelle/unter", "quelle/weg");
  EXPECT_EQ(MakeFileAt(u"ziel\\unter\\neu.txt"), kErrFolderReplaced);
  EXPECT_EQ(MakeFolder(PathOf(u"ziel\\unter\\tief")), kErrFolderReplaced);
  uint32_t error = 0;
  EXPECT_EQ(ReadAt(u"quelle\\unter\\a.txt", error), "");
  EXPECT_EQ(error, kErrFolderReplaced);
  FileSearch search;
  SearchEntry entry;
  EXPECT_FALSE(search.First(PathOf(u"quelle\\unter\\*"), kSearchAll, entry));
  EXPECT_EQ(search.Error(), kErrFolderReplaced);
  EXPECT_EQ(QueryEntry(PathOf(u"ziel\\unter\\a.txt")).error, kErrFolderReplaced);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Sys("fremd")), {}), 1);
  // A link at a file's own name is refused as a file that was swapped.
  ASSERT_EQ(symlink(Sys("fremd/a.txt").c_str(), Sys("quelle/b.txt").c_str()), 0);
  EXPECT_EQ(ReadAt(u"quelle\\b.txt", error), "");
  EXPECT_EQ(error, kErrFileReplaced);
}

TEST_P(RunFoldersTest, AFolderRemovedAndMadeAnewIsTheOneReached) {
  uint32_t error = 0;
  EXPECT_EQ(ReadAt(u"quelle\\unter\\a.txt", error), "quelle");
  std::filesystem::remove_all(Sys("quelle/unter"));
  Mkdir("quelle/unter");
  Write("quelle/unter/a.txt", "neu");
  EXPECT_EQ(ReadAt(u"quelle\\unter\\a.txt", error), "neu");
  EXPECT_EQ(error, kErrSuccess);
}

TEST_P(RunFoldersTest, PathsOutsideTheRunFoldersAreReachedAsTyped) {
  // A link on the way outside both folders is the user's own way.
  ASSERT_EQ(symlink(Sys("fremd").c_str(), Sys("zu-fremd").c_str()), 0);
  uint32_t error = 0;
  EXPECT_EQ(ReadAt(u"zu-fremd\\a.txt", error), "fremd");
  EXPECT_EQ(error, kErrSuccess);
}

INSTANTIATE_TEST_SUITE_P(Ways, RunFoldersTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& way) {
                           return way.param ? std::string("NameByName") : std::string("Openat2");
                         });

}  // namespace
}  // namespace quenda::platform
