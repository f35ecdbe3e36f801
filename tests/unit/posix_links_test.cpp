// Links, pipes, sockets and devices, owners and extended attributes, copied
// through the program's file system on real files in a temporary folder.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/file_system.h"
#include "platform/errors.h"
#include "platform/posix/posix_util.h"

namespace quenda {
namespace {

constexpr uid_t kNobody = 65534;

class PosixLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/quenda-links-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    root_ = folder;
    ASSERT_EQ(mkdir(Sys("src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Sys("dst").c_str(), 0755), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string Sys(const std::string& name) const { return root_ + "/" + name; }
  Text PathOf(const std::string& name) const { return platform::posix::FromSystemPath(Sys(name)); }

  // Copies src/name to dst/name as the job does: open, stage, place.
  // Answers the system error code of the first step that failed.
  uint32_t Copy(const std::string& name, bool replaces = false, bool* carried = nullptr) {
    FileSystem& file_system = RealFileSystem();
    // The listing tells what the entry is, and that goes with its open, as
    // in a run.
    uint32_t error = 0;
    auto listing = file_system.List(PathOf("src/") + u"*", platform::kSearchFiles, error);
    platform::SearchEntry entry;
    bool special = false;
    while (listing && listing->Next(entry)) {
      if (entry.name == Utf8ToText(name)) special = (entry.attributes & platform::kAttrSpecial) != 0;
    }
    auto source = file_system.Open(PathOf("src/" + name), special, error);
    if (!source) return error;
    CopyControl control;
    std::unique_ptr<FileSystem::Staged> staged;
    if (file_system.Stage(*source, PathOf("dst/" + name), control, staged, error) != FileSystem::StageResult::kStaged) {
      return error;
    }
    if (carried != nullptr) *carried = staged->TimeCarried() && staged->AttributesCarried();
    if (file_system.Place(*staged, PathOf("dst/" + name), replaces, error) != FileSystem::PlaceResult::kPlaced) {
      return error == 0 ? platform::kErrAlreadyExists : error;
    }
    return 0;
  }

  static struct stat Look(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
  }

  static void SetTime(const std::string& path, time_t seconds, long nanoseconds) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Sys(folder))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string root_;
};

std::string LinkText(const std::string& path) {
  char buffer[4096];
  const ssize_t size = readlink(path.c_str(), buffer, sizeof buffer);
  return size < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(size));
}

TEST_F(PosixLinksTest, LinksPipesSocketsAndDevicesAreMadeAnewWithTheirTextModeAndTime) {
  const auto make_socket = [](const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  };
  ASSERT_EQ(mkdir(Sys("src/ordner").c_str(), 0755), 0);
  const struct Case {
    const char* name;
    mode_t type;
    const char* link_text;  // a link's target
    mode_t mode;            // the mode of anything else
  } kCases[] = {
      {"wurzel", S_IFLNK, "/", 0},
      {"zum-ordner", S_IFLNK, "ordner", 0},
      {"tot", S_IFLNK, "nirgends/mehr", 0},
      {"kreis", S_IFLNK, "kreis", 0},
      {"hoch", S_IFLNK, "..", 0},
      {"rohr", S_IFIFO, nullptr, 0640},
      {"steckdose", S_IFSOCK, nullptr, 0751},
      {"geraet", S_IFCHR, nullptr, 0600},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string source = Sys(std::string("src/") + c.name);
    if (c.type == S_IFLNK) {
      ASSERT_EQ(symlink(c.link_text, source.c_str()), 0);
    } else if (c.type == S_IFIFO) {
      ASSERT_EQ(mkfifo(source.c_str(), 0600), 0);
    } else if (c.type == S_IFSOCK) {
      make_socket(source);
    } else if (mknod(source.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
      continue;  // no device may be made here: nothing to copy
    }
    if (c.type != S_IFLNK) {
      ASSERT_EQ(chmod(source.c_str(), c.mode), 0);
    }
    SetTime(source, 1600000000, 123456789);

    bool carried = false;
    ASSERT_EQ(Copy(c.name, false, &carried), 0u);
    EXPECT_TRUE(carried);
    const std::string target = Sys(std::string("dst/") + c.name);
    const struct stat made = Look(target);
    EXPECT_EQ(made.st_mode & S_IFMT, c.type);
    EXPECT_EQ(made.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(made.st_mtim.tv_nsec, 123456789);
    if (c.type == S_IFLNK) {
      EXPECT_EQ(LinkText(target), c.link_text);
    } else {
      EXPECT_EQ(made.st_mode & 07777, c.mode);
    }
    if (c.type == S_IFCHR) {
      EXPECT_EQ(made.st_rdev, makedev(1, 3));
    }
  }
  // The source is as it was, and nothing is left beside the copies.
  EXPECT_EQ(LinkText(Sys("src/wurzel")), "/");
  for (const std::string& name : Names("dst")) EXPECT_EQ(name.find(".quenda-"), std::string::npos) << name;
}

TEST_F(PosixLinksTest, ALinkInTheTargetIsANameOfItsOwnAndIsReplacedNeverWrittenThrough) {
  ASSERT_EQ(mkdir(Sys("draussen").c_str(), 0755), 0);
  {
    const int fd = open(Sys("draussen/fest.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(fd, "fest", 4), 4);
    close(fd);
    const int source = open(Sys("src/a.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(source, "neu!!", 5), 5);
    close(source);
  }
  SetTime(Sys("draussen/fest.txt"), 1500000000, 0);
  ASSERT_EQ(symlink("../draussen/fest.txt", Sys("dst/a.txt").c_str()), 0);
  ASSERT_EQ(symlink("../draussen", Sys("dst/ordner").c_str()), 0);
  ASSERT_EQ(symlink("nirgends", Sys("dst/tot").c_str()), 0);
  SetTime(Sys("dst/a.txt"), 1400000000, 5);

  FileSystem& file_system = RealFileSystem();
  // As a name: a file with the link's own time, whatever it leads to.
  const FileSystem::Status link = file_system.EntryStatus(PathOf("dst/a.txt"));
  EXPECT_EQ(link.kind, FileSystem::Kind::kFile);
  EXPECT_EQ(link.last_write, (platform::ExactTime{1400000000, 5}));
  EXPECT_EQ(link.size, 20);
  EXPECT_EQ(file_system.EntryStatus(PathOf("dst/ordner")).kind, FileSystem::Kind::kFile);
  EXPECT_EQ(file_system.EntryStatus(PathOf("dst/tot")).kind, FileSystem::Kind::kFile);
  EXPECT_EQ(file_system.EntryStatus(PathOf("dst/fehlt")).kind, FileSystem::Kind::kNone);
  // Followed, as before, for what is not a name to copy to.
  EXPECT_EQ(file_system.StatusOf(PathOf("dst/ordner")).kind, FileSystem::Kind::kFolder);
  EXPECT_EQ(file_system.StatusOf(PathOf("dst/a.txt")).last_write, (platform::ExactTime{1500000000, 0}));

  // Placed as new, the name counts as taken; placed in its place, the link
  // goes and what it led to stays.
  EXPECT_EQ(Copy("a.txt", /*replaces=*/false), platform::kErrAlreadyExists);
  EXPECT_EQ(Copy("a.txt", /*replaces=*/true), 0u);
  EXPECT_TRUE(S_ISREG(Look(Sys("dst/a.txt")).st_mode));
  std::string data(16, '\0');
  const int fd = open(Sys("draussen/fest.txt").c_str(), O_RDONLY);
  data.resize(static_cast<size_t>(read(fd, data.data(), data.size())));
  close(fd);
  EXPECT_EQ(data, "fest");
  EXPECT_EQ(Look(Sys("draussen/fest.txt")).st_mtim.tv_sec, 1500000000);
}

TEST_F(PosixLinksTest, OwnerGroupSetIdBitsAndExtendedAttributesTravelWithAFile) {
  const std::string source = Sys("src/prog");
  const int fd = open(source.c_str(), O_WRONLY | O_CREAT, 0755);
  ASSERT_EQ(write(fd, "#!", 2), 2);
  close(fd);
  const bool user_attributes = setxattr(source.c_str(), "user.farbe", "blau", 4, 0) == 0;
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(source.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(source.c_str(), 06755), 0);

  bool carried = false;
  ASSERT_EQ(Copy("prog", false, &carried), 0u);
  EXPECT_TRUE(carried);
  const struct stat made = Look(Sys("dst/prog"));
  if (root) {
    // As root the owner and group arrive, and the set-id bits with them.
    EXPECT_EQ(made.st_uid, kNobody);
    EXPECT_EQ(made.st_gid, kNobody);
    EXPECT_EQ(made.st_mode & 07777, 06755u);
  } else {
    // The user's own file in the user's own group: both bits stay.
    EXPECT_EQ(made.st_uid, geteuid());
    EXPECT_EQ(made.st_mode & 07777, 06755u);
  }
  if (user_attributes) {
    char value[16] = {};
    EXPECT_EQ(getxattr(Sys("dst/prog").c_str(), "user.farbe", value, sizeof value), 4);
    EXPECT_STREQ(value, "blau");
  }
}

}  // namespace
}  // namespace quenda
