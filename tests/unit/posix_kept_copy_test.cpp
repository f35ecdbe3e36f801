// Kept copies and the marks of temporary names on POSIX systems: a kept
// copy is taken up only where it is the run's own and no other run's, a new
// one is left to a run that took it up before its lock, a temporary name is
// marked from before its entry is there, and a killed run's entries go as
// themselves. Real files in a temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/temp_name.h"
#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/posix/posix_util.h"
#include "platform/special_files.h"
#include "platform/temp_claims.h"
#include "platform/temp_file.h"
#include "platform/temp_file_lock.h"
#include "platform/temp_file_registry_testing.h"

namespace quenda::platform {
namespace {

constexpr char kKept[] = ".quenda-r0123456789ab-0123456789ab.tmp";
constexpr char kPlain[] = ".quenda-00000000002a.tmp";

struct flock WholeFile(short type) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

class KeptCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/quenda-kept-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    root_ = folder;
  }
  void TearDown() override {
    SetTempFileHook(nullptr);
    ResetTempFileRegistry();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 public:
  std::string Sys(const std::string& name) const { return root_ + "/" + name; }
  Text PathOf(const std::string& name) const { return posix::FromSystemPath(Sys(name)); }

  void MakeFile(const std::string& name, const std::string& data, mode_t mode = 0600) const {
    const int fd = open(Sys(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    ASSERT_EQ(chmod(Sys(name).c_str(), mode), 0);
  }
  std::string Contents(const std::string& name) const {
    std::string data;
    const int fd = open(Sys(name).c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return "<none>";
    char buffer[256];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<size_t>(got));
    close(fd);
    return data;
  }
  bool Exists(const std::string& name) const {
    struct stat info {};
    return lstat(Sys(name).c_str(), &info) == 0;
  }
  std::vector<std::string> TempNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      if (IsTempFileName(Utf8ToText(name)) || MayBeTakenUp(Utf8ToText(name))) names.push_back(name);
    }
    return names;
  }

  std::string root_;
};

TEST_F(KeptCopyTest, OnlyTheRunsOwnKeptCopyIsTakenUp) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* name;
    std::function<void(KeptCopyTest&)> plant;
    uint32_t taken;
    bool needs_root;
  };
  const Case cases[] = {
      {"its own, open to its owner alone", [](KeptCopyTest& t) { t.MakeFile(kKept, "Anfang"); }, kErrSuccess, false},
      {"nothing there", [](KeptCopyTest&) {}, kErrFileNotFound, false},
      {"readable by its group", [](KeptCopyTest& t) { t.MakeFile(kKept, "Anfang", 0640); }, kErrAccessDenied, false},
      {"writable by others", [](KeptCopyTest& t) { t.MakeFile(kKept, "Anfang", 0602); }, kErrAccessDenied, false},
      {"another user's",
       [](KeptCopyTest& t) {
         t.MakeFile(kKept, "Anfang");
         ASSERT_EQ(chown(t.Sys(kKept).c_str(), 65534, 65534), 0);
       },
       kErrAccessDenied, true},
      {"a second name of a file elsewhere",
       [](KeptCopyTest& t) {
         t.MakeFile("geheim", "Anfang");
         ASSERT_EQ(link(t.Sys("geheim").c_str(), t.Sys(kKept).c_str()), 0);
       },
       kErrAccessDenied, false},
      {"a link to a file of its own",
       [](KeptCopyTest& t) {
         t.MakeFile("geheim", "Anfang");
         ASSERT_EQ(symlink(t.Sys("geheim").c_str(), t.Sys(kKept).c_str()), 0);
       },
       kErrAccessDenied, false},
      {"a pipe", [](KeptCopyTest& t) { ASSERT_EQ(mkfifo(t.Sys(kKept).c_str(), 0600), 0); }, kErrAccessDenied, false},
      {"a folder", [](KeptCopyTest& t) { ASSERT_EQ(mkdir(t.Sys(kKept).c_str(), 0700), 0); }, kErrAccessDenied, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;  // only root can give a file away
    std::filesystem::remove_all(root_);
    std::filesystem::create_directory(root_);
    c.plant(*this);
    FileStream stream;
    TempFile temp;
    EXPECT_EQ(temp.TakeUp(PathOf(kKept), stream), c.taken);
    EXPECT_EQ(stream.IsOpen(), c.taken == kErrSuccess);
    EXPECT_EQ(temp.Path().empty(), c.taken != kErrSuccess);
    if (c.taken == kErrSuccess) {
      // Taken up: another run finds it held.
      EXPECT_EQ(RemoveUnheldTempFile(PathOf(kKept)), kErrSharingViolation);
      stream.Close();
      EXPECT_EQ(RemoveUnheldTempFile(PathOf(kKept)), kErrSharingViolation);
    }
    // Nothing was written anywhere.
    if (Exists("geheim")) {
      EXPECT_EQ(Contents("geheim"), "Anfang");
    }
  }
}

TEST_F(KeptCopyTest, TwoRunsNeverShareOneKeptCopy) {
  MakeFile(kKept, "Anfang");
  // Held by another run's lock (here: another open of this process).
  {
    const int fd = open(Sys(kKept).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct flock lock = WholeFile(F_RDLCK);
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    FileStream stream;
    TempFile temp;
    EXPECT_EQ(temp.TakeUp(PathOf(kKept), stream), kErrSharingViolation);
    close(fd);
  }
  // Marked by a run that is making it or taking it up right now.
  {
    TempNameMark mark;
    ASSERT_TRUE(mark.Set(PathOf(kKept)));
    FileStream stream;
    TempFile temp;
    EXPECT_EQ(temp.TakeUp(PathOf(kKept), stream), kErrSharingViolation);
  }
  // Taken up by one: the other passes it over, also once its stream is
  // closed, until the first lets it go.
  FileStream first_stream;
  TempFile first;
  ASSERT_EQ(first.TakeUp(PathOf(kKept), first_stream), kErrSuccess);
  FileStream second_stream;
  TempFile second;
  EXPECT_EQ(second.TakeUp(PathOf(kKept), second_stream), kErrSharingViolation);
  first_stream.Close();
  EXPECT_EQ(second.TakeUp(PathOf(kKept), second_stream), kErrSharingViolation);
  EXPECT_EQ(first.Release(), PathOf(kKept));
  EXPECT_EQ(second.TakeUp(PathOf(kKept), second_stream), kErrSuccess);
  EXPECT_EQ(Contents(kKept), "Anfang");
}

TEST_F(KeptCopyTest, ANewKeptCopyIsOpenToItsOwnerAloneAndHeld) {
  FileStream stream;
  TempFile temp;
  // Meant to be read by all, once complete.
  const uint32_t attributes = (S_IFREG | 0644) << 16;
  ASSERT_EQ(temp.CreateAt(PathOf(kKept), stream, attributes), kErrSuccess);
  struct stat info {};
  ASSERT_EQ(stat(Sys(kKept).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(RemoveUnheldTempFile(PathOf(kKept)), kErrSharingViolation);
  FileStream other_stream;
  TempFile other;
  EXPECT_EQ(other.TakeUp(PathOf(kKept), other_stream), kErrSharingViolation);
  // Something at the name already: another one is made elsewhere.
  FileStream again_stream;
  TempFile again;
  EXPECT_EQ(again.CreateAt(PathOf(kKept), again_stream), kErrFileExists);
}

// Another run takes up a new kept copy in the moment between its making
// and its lock: the copy is then that run's, and is left to it.
std::atomic<int> g_taken_fd{-1};
std::string g_kept_path;

void TakeUpRightAfterTheMaking(TempFileStep step) {
  if (step != TempFileStep::kCreated || g_taken_fd.load() >= 0) return;
  const int fd = open(g_kept_path.c_str(), O_RDWR);
  struct flock lock = WholeFile(F_WRLCK);
  if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0) g_taken_fd.store(fd);
}

TEST_F(KeptCopyTest, ANewKeptCopyTakenUpBeforeItsLockIsLeftToTheOtherRun) {
  g_kept_path = Sys(kKept);
  g_taken_fd.store(-1);
  SetTempFileHook(TakeUpRightAfterTheMaking);
  FileStream stream;
  TempFile temp;
  EXPECT_EQ(temp.CreateAt(PathOf(kKept), stream), kErrFileExists);
  SetTempFileHook(nullptr);
  ASSERT_GE(g_taken_fd.load(), 0);
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_TRUE(temp.Path().empty());
  temp.Discard();
  EXPECT_TRUE(Exists(kKept));  // not removed: the other run's
  close(g_taken_fd.load());
}

// At the first moment a new temporary entry stands at its name, before it
// holds any lock of its own, another run's cleanup finds it marked.
std::atomic<int> g_looked{0};
std::atomic<uint32_t> g_cleanup_said{0};
std::string g_folder;

void CleanUpRightAfterTheMaking(TempFileStep step) {
  if (step != TempFileStep::kCreated) return;
  for (const auto& entry : std::filesystem::directory_iterator(g_folder)) {
    const std::string name = entry.path().filename().string();
    if (!IsTempFileName(Utf8ToText(name))) continue;
    g_cleanup_said.store(RemoveUnheldTempFile(posix::FromSystemPath(g_folder + "/" + name)));
    g_looked.fetch_add(1);
  }
}

TEST_F(KeptCopyTest, ATemporaryEntryIsMarkedBeforeItStandsThere) {
  MakeFile("kopie", "Daten", 0644);
  SpecialEntry link;
  link.kind = SpecialEntry::Kind::kLink;
  link.link_text = "kopie";
  struct Case {
    const char* name;
    std::function<uint32_t(TempFile&, FileStream&)> create;
  };
  const Text folder = posix::FromSystemPath(root_) + u"\\";
  const Case cases[] = {
      {"a file", [&](TempFile& t, FileStream& s) { return t.Create(folder, s); }},
      {"a link", [&](TempFile& t, FileStream&) {
         return t.CreateEntry(folder, [&](TextView path) { return MakeSpecialEntry(path, link); });
       }},
      {"a second name", [&](TempFile& t, FileStream&) {
         return t.CreateEntry(folder, [&](TextView path) { return MakeHardLink(PathOf("kopie"), path); });
       }},
  };
  g_folder = root_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_looked.store(0);
    SetTempFileHook(CleanUpRightAfterTheMaking);
    FileStream stream;
    TempFile temp;
    ASSERT_EQ(c.create(temp, stream), kErrSuccess);
    SetTempFileHook(nullptr);
    EXPECT_EQ(g_looked.load(), 1);
    EXPECT_EQ(g_cleanup_said.load(), kErrSharingViolation);
    ASSERT_EQ(TempNames().size(), 1u);
    // Still marked while it waits for its placement.
    stream.Close();
    EXPECT_EQ(RemoveUnheldTempFile(temp.Path()), kErrSharingViolation);
    temp.Discard();
    EXPECT_TRUE(TempNames().empty());
  }
  EXPECT_EQ(Contents("kopie"), "Daten");
}

TEST_F(KeptCopyTest, AKilledRunsEntriesGoAsThemselves) {
  MakeFile("draussen", "bleibt", 0644);
  const std::string dangling = ".quenda-000000000001.tmp";
  const std::string to_file = ".quenda-000000000002.tmp";
  const std::string pipe = ".quenda-000000000003.tmp";
  const std::string plain = ".quenda-000000000004.tmp";
  const std::string folder = ".quenda-000000000005.tmp";
  ASSERT_EQ(symlink("nirgends", Sys(dangling).c_str()), 0);
  ASSERT_EQ(symlink(Sys("draussen").c_str(), Sys(to_file).c_str()), 0);
  ASSERT_EQ(mkfifo(Sys(pipe).c_str(), 0644), 0);
  MakeFile(plain, "alt", 0644);
  ASSERT_EQ(mkdir(Sys(folder).c_str(), 0755), 0);
  for (const std::string& name : {dangling, to_file, pipe, plain}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RemoveUnheldTempFile(PathOf(name)), kErrSuccess);
    EXPECT_FALSE(Exists(name));
  }
  EXPECT_EQ(RemoveUnheldTempFile(PathOf(folder)), kErrSharingViolation);
  EXPECT_TRUE(Exists(folder));
  EXPECT_EQ(Contents("draussen"), "bleibt");
  // A marked one stays, whatever it is.
  ASSERT_EQ(symlink("nirgends", Sys(kPlain).c_str()), 0);
  {
    TempNameMark mark;
    ASSERT_TRUE(mark.Set(PathOf(kPlain)));
    EXPECT_EQ(RemoveUnheldTempFile(PathOf(kPlain)), kErrSharingViolation);
    EXPECT_TRUE(Exists(kPlain));
  }
  EXPECT_EQ(RemoveUnheldTempFile(PathOf(kPlain)), kErrSuccess);
}

TEST_F(KeptCopyTest, TheSourcesIdentityComesFromItsOpenFile) {
  MakeFile("quelle", "Daten", 0644);
  FileStream stream;
  ASSERT_EQ(stream.OpenRead(PathOf("quelle")), kErrSuccess);
  SourceIdentity identity;
  ASSERT_TRUE(ReadSourceIdentity(stream, identity));
  struct stat info {};
  ASSERT_EQ(stat(Sys("quelle").c_str(), &info), 0);
  EXPECT_EQ(identity.device, static_cast<uint64_t>(info.st_dev));
  EXPECT_EQ(identity.index, static_cast<uint64_t>(info.st_ino));
  EXPECT_EQ(identity.size, 5);
  EXPECT_EQ(identity.time_seconds, info.st_mtim.tv_sec);
  EXPECT_EQ(identity.time_nanoseconds, info.st_mtim.tv_nsec);
  EXPECT_EQ(identity.change_seconds, info.st_ctim.tv_sec);
  EXPECT_EQ(identity.change_nanoseconds, info.st_ctim.tv_nsec);
  EXPECT_EQ(identity.user, geteuid());
}

}  // namespace
}  // namespace quenda::platform
