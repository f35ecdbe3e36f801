// The POSIX file layer on real files in a temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/attributes.h"
#include "platform/disk_space.h"
#include "platform/entries.h"
#include "platform/errors.h"
#include "platform/file_placement.h"
#include "platform/file_stream.h"
#include "platform/folder_ancestry.h"
#include "platform/time_keeping.h"
#include "platform/paths.h"
#include "platform/search.h"
#include "platform/share_errors.h"
#include "platform/special_files.h"
#include "platform/temp_file.h"
#include "platform/temp_file_lock.h"
#include "platform/posix/letter_case.h"
#include "platform/posix/posix_util.h"

namespace quenda::platform {
namespace {

using posix::FromSystemPath;

class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/quenda-files-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    root_ = folder;
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The system path and the program's path of a name in the folder.
  std::string Sys(const std::string& name) const { return root_ + "/" + name; }
  Text PathOf(TextView name) const { return FromSystemPath(root_) + u"\\" + Text(name); }

  void MakeFile(const std::string& name, const std::string& data = "", mode_t mode = 0644) const {
    const int fd = open(Sys(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    ASSERT_EQ(chmod(Sys(name).c_str(), mode), 0);
  }

  void MakeDir(const std::string& name, mode_t mode = 0755) const {
    ASSERT_EQ(mkdir(Sys(name).c_str(), 0700), 0) << name;
    ASSERT_EQ(chmod(Sys(name).c_str(), mode), 0);
  }

  mode_t ModeOf(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(stat(Sys(name).c_str(), &info), 0) << name;
    return info.st_mode & 07777;
  }

  std::string Contents(const std::string& name) const {
    std::string data;
    const int fd = open(Sys(name).c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buffer[4096];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(count));
    close(fd);
    return data;
  }

  // Every entry a search delivers, sorted for comparison.
  std::vector<Text> Search(TextView mask, uint32_t filter) const {
    std::vector<Text> names;
    FileSearch search;
    SearchEntry entry;
    for (bool found = search.First(PathOf(mask), filter, entry); found; found = search.Next(entry)) {
      names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  uint32_t SearchAttributes(TextView name, uint32_t filter) const {
    FileSearch search;
    SearchEntry entry;
    for (bool found = search.First(PathOf(u"*"), filter, entry); found; found = search.Next(entry)) {
      if (entry.name == name) return entry.attributes;
    }
    ADD_FAILURE() << "not delivered";
    return 0;
  }

  std::string root_;
};

// Runs a test body in a given current folder and goes back afterwards.
class CurrentFolderGuard {
 public:
  explicit CurrentFolderGuard(const std::string& folder) : saved_(open(".", O_RDONLY | O_DIRECTORY)) {
    EXPECT_EQ(chdir(folder.c_str()), 0);
  }
  ~CurrentFolderGuard() {
    EXPECT_EQ(fchdir(saved_), 0);
    close(saved_);
  }
  CurrentFolderGuard(const CurrentFolderGuard&) = delete;
  CurrentFolderGuard& operator=(const CurrentFolderGuard&) = delete;

 private:
  int saved_;
};

// ---------------------------------------------------------------------------
// Full paths

TEST_F(PosixFilesTest, FullPathResolvesAgainstCurrentFolderAndKeepsDrivesAndShares) {
  MakeDir("Arbeit");
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(root_.c_str(), resolved), nullptr);
  const Text base = FromSystemPath(resolved);
  const Text work = base + u"\\Arbeit";
  CurrentFolderGuard in_work(std::string(resolved) + "/Arbeit");

  const struct {
    Text typed;
    Text full;
  } kCases[] = {
      {u"Lied.mp3", work + u"\\Lied.mp3"},
      {u"Musik\\", work + u"\\Musik\\"},
      {u".", work},
      {u".\\", work + u"\\"},
      {u"..", base},
      {u"..\\Fehlt\\.\\Neu", base + u"\\Fehlt\\Neu"},
      {u"a\\.\\b\\..\\c\\", work + u"\\a\\c\\"},
      {u"a\\\\b\\\\\\c", work + u"\\a\\b\\c"},
      {u"MiXeD\\Äpfel", work + u"\\MiXeD\\Äpfel"},
      {u"\\", u"\\"},
      {u"\\tmp\\..\\..\\etc\\", u"\\etc\\"},
      {u"\\home\\\\me\\.", u"\\home\\me"},
      {u"c:\\Daten\\..\\Musik\\", u"c:\\Musik\\"},
      {u"D:\\", u"D:\\"},
      {u"c:x\\.\\y", u"c:\\x\\y"},
      {u"\\\\Server\\Share\\Ordner\\..\\Datei", u"\\\\Server\\Share\\Datei"},
      {u"\\\\Server\\Share\\a\\\\b\\", u"\\\\Server\\Share\\a\\b\\"},
      {u"\\\\server\\share", u"\\\\server\\share"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FullPathName(c.typed), c.full) << testing::PrintToString(c.typed);
  }
}

// ---------------------------------------------------------------------------
// Attributes

TEST_F(PosixFilesTest, QueryPathSeesAFolderAsItIsNow) {
  // Looks in one folder go through a handle of it, kept between looks: they
  // see files come and go, and a folder removed and made anew.
  MakeDir("ordner");
  MakeFile("ordner/a.txt", "A");
  EXPECT_EQ(QueryPath(PathOf(u"ordner\\a.txt")).kind, PathKind::kFile);
  EXPECT_EQ(QueryPath(PathOf(u"ordner\\b.txt")).kind, PathKind::kNone);
  MakeFile("ordner/b.txt", "BB");
  EXPECT_EQ(QueryPath(PathOf(u"ordner\\b.txt")).size, 2);
  ASSERT_EQ(unlink(Sys("ordner/a.txt").c_str()), 0);
  EXPECT_EQ(QueryPath(PathOf(u"ordner\\a.txt")).kind, PathKind::kNone);
  ASSERT_EQ(unlink(Sys("ordner/b.txt").c_str()), 0);
  ASSERT_EQ(rmdir(Sys("ordner").c_str()), 0);
  MakeDir("ordner");
  MakeFile("ordner/c.txt", "CCC");
  const PathStatus made_anew = QueryPath(PathOf(u"ordner\\c.txt"));
  EXPECT_EQ(made_anew.kind, PathKind::kFile);
  EXPECT_EQ(made_anew.size, 3);
  MakeDir("ordner/unter");
  EXPECT_EQ(QueryPath(PathOf(u"ordner\\unter")).kind, PathKind::kFolder);
  EXPECT_EQ(QueryPath(PathOf(u"ordner\\unter\\..")).kind, PathKind::kFolder);
  // Not a folder on the way: the system's own answer.
  EXPECT_EQ(QueryPath(PathOf(u"ordner\\c.txt\\x")).error, kErrPathNotFound);
}

TEST_F(PosixFilesTest, AttributeWordHoldsFlagsAndMode) {
  const struct {
    const char* name;
    bool folder;
    mode_t mode;
    uint32_t flags;
  } kCases[] = {
      {"datei", false, 0644, kAttrArchive},
      {"nurlesen", false, 0444, kAttrReadOnly | kAttrArchive},
      {".versteckt", false, 0600, kAttrHidden | kAttrArchive},
      {"setuid", false, 04750, kAttrArchive},
      {"ordner", true, 0755, kAttrDirectory},
      {".ordner", true, 0500, kAttrHidden | kAttrReadOnly | kAttrDirectory},
  };
  for (const auto& c : kCases) {
    c.folder ? MakeDir(c.name, c.mode) : MakeFile(c.name, "", c.mode);
    uint32_t error = 99;
    const Text path = PathOf(AsciiText(c.name)) + (c.folder ? u"\\" : u"");
    const mode_t type = c.folder ? S_IFDIR : S_IFREG;
    EXPECT_EQ(ReadAttributes(path, &error), c.flags | static_cast<uint32_t>(type | c.mode) << 16) << c.name;
    EXPECT_EQ(error, kErrSuccess) << c.name;
  }
}

TEST_F(PosixFilesTest, AttributesFollowLinks) {
  MakeDir("ordner", 0750);
  MakeFile("datei", "x", 0640);
  ASSERT_EQ(symlink("ordner", Sys("zum-ordner").c_str()), 0);
  ASSERT_EQ(symlink("datei", Sys("zur-datei").c_str()), 0);
  EXPECT_EQ(ReadAttributes(PathOf(u"zum-ordner")), kAttrDirectory | (S_IFDIR | 0750u) << 16);
  EXPECT_EQ(ReadAttributes(PathOf(u"zur-datei")), kAttrArchive | (S_IFREG | 0640u) << 16);
}

TEST_F(PosixFilesTest, AttributeReadFailuresGiveSystemErrors) {
  MakeFile("datei");
  MakeDir("ordner");
  MakeDir("stern*");
  MakeFile("was?.txt", "", 0644);
  const struct {
    Text name;
    uint32_t error;
  } kCases[] = {
      {u"fehlt", kErrFileNotFound},
      {u"datei\\innen", kErrPathNotFound},
      // "*" and "?" are characters of names here, not a pattern.
      {u"ordner\\*.txt", kErrFileNotFound},
      {u"ordner\\?", kErrFileNotFound},
  };
  for (const auto& c : kCases) {
    uint32_t error = 0;
    EXPECT_EQ(ReadAttributes(PathOf(c.name), &error), kInvalidAttributes) << testing::PrintToString(c.name);
    EXPECT_EQ(error, c.error) << testing::PrintToString(c.name);
  }
  // Files and folders may carry "?" and "*" in their names here.
  EXPECT_EQ(ReadAttributes(PathOf(u"was?.txt")), kAttrArchive | (S_IFREG | 0644u) << 16);
  EXPECT_NE(ReadAttributes(PathOf(u"stern*")) & kAttrDirectory, 0u);
}

TEST_F(PosixFilesTest, WritingAttributesSetsModeOrOwnerWriteBit) {
  const struct {
    mode_t before;
    uint32_t word;
    mode_t after;
  } kCases[] = {
      {0444, 0, 0644},                                          // normal: owner may write
      {0400, kAttrNormal, 0600},                                // flags without mode
      {0664, kAttrReadOnly | kAttrArchive, 0464},               // read-only: owner write bit off
      {0644, kAttrArchive | 0640u << 16, 0640},                 // the word carries the mode
      {0644, kAttrReadOnly | kAttrArchive | 04555u << 16, 04555},
  };
  int number = 0;
  for (const auto& c : kCases) {
    const std::string name = "ziel" + std::to_string(++number);
    MakeFile(name, "", c.before);
    EXPECT_TRUE(WriteAttributes(PathOf(AsciiText(name)), c.word)) << std::oct << c.word;
    EXPECT_EQ(ModeOf(name), c.after) << std::oct << c.word;
  }
}

TEST_F(PosixFilesTest, AttributesCarriedOverGiveTheSameWord) {
  MakeFile("quelle", "", 0751);
  MakeFile("ziel", "", 0600);
  const uint32_t word = ReadAttributes(PathOf(u"quelle"));
  ASSERT_TRUE(WriteAttributes(PathOf(u"ziel"), word));
  EXPECT_EQ(ReadAttributes(PathOf(u"ziel")), word);
}

TEST_F(PosixFilesTest, WritingAttributesFailsForMissingEntryAndFailedRead) {
  MakeFile("ziel", "", 0640);
  EXPECT_FALSE(WriteAttributes(PathOf(u"fehlt"), 0));
  // The value of a failed read must not become a mode.
  EXPECT_FALSE(WriteAttributes(PathOf(u"ziel"), kInvalidAttributes));
  EXPECT_EQ(ModeOf("ziel"), 0640u);
}

// ---------------------------------------------------------------------------
// Search

class PosixFileSearchTest : public PosixFilesTest {
 protected:
  void SetUp() override {
    PosixFilesTest::SetUp();
    for (const char* name : {"Lied.mp3", "LIED2.MP3", "abc", "abc.txt", "äpfel.txt", ".versteckt"}) {
      MakeFile(name);
    }
    MakeDir("Ordner");
    MakeDir(".cache");
  }

  const std::vector<Text> kAllFiles = {u".versteckt", u"LIED2.MP3", u"Lied.mp3",
                                       u"abc",        u"abc.txt",   u"äpfel.txt"};
};

// The search upper-cases mask and names for the wildcard mask (whose own
// rules its test holds), and leaves folders out by the filter.
TEST_F(PosixFileSearchTest, MaskMatchesNamesWithoutCase) {
  const struct {
    Text mask;
    std::vector<Text> names;
  } kCases[] = {
      {u"*.*", kAllFiles},
      {u"*", kAllFiles},
      {u"*.mp3", {u"LIED2.MP3", u"Lied.mp3"}},
      {u"*.TXT", {u"abc.txt", u"äpfel.txt"}},
      {u"abc.*", {u"abc", u"abc.txt"}},
      {u"Ä*", {u"äpfel.txt"}},
      {u"ÄPFEL.TXT", {u"äpfel.txt"}},
      {u"Ordner", {}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Search(c.mask, kSearchFiles), c.names) << testing::PrintToString(c.mask);
  }
}

TEST_F(PosixFileSearchTest, FilterDecidesOnFoldersAndHiddenEntries) {
  std::vector<Text> everything = kAllFiles;
  everything.insert(everything.end(), {u".", u"..", u".cache", u"Ordner"});
  std::sort(everything.begin(), everything.end());
  EXPECT_EQ(Search(u"*.*", kSearchAll), everything);

  // Folders without the hidden flag: "." and ".." come, hidden ones do not.
  EXPECT_EQ(Search(u"*", kAttrDirectory | kAttrReadOnly | kAttrArchive),
            (std::vector<Text>{u".", u"..", u"LIED2.MP3", u"Lied.mp3", u"Ordner", u"abc", u"abc.txt",
                               u"äpfel.txt"}));

  // Plain files and folders are told from the folder entry: kind and hidden
  // flag, no permission bits.
  EXPECT_EQ(SearchAttributes(u"Ordner", kSearchAll), kAttrDirectory);
  EXPECT_EQ(SearchAttributes(u".cache", kSearchAll), kAttrHidden | kAttrDirectory);
  EXPECT_EQ(SearchAttributes(u".versteckt", kSearchAll), kAttrHidden | kAttrArchive);
}

TEST_F(PosixFilesTest, SearchDeliversLinksAndSpecialEntriesAsSpecialFiles) {
  // A link is never followed, not even to a folder: it is a file of its own,
  // as are a pipe and a socket; each is marked special, told from the
  // folder entry alone.
  MakeDir("Ordner");
  MakeFile("datei");
  ASSERT_EQ(symlink("Ordner", Sys("zum-ordner").c_str()), 0);
  ASSERT_EQ(symlink("nirgends", Sys("tot").c_str()), 0);
  ASSERT_EQ(mkfifo(Sys("rohr").c_str(), 0644), 0);

  EXPECT_EQ(Search(u"*", kSearchFiles), (std::vector<Text>{u"datei", u"rohr", u"tot", u"zum-ordner"}));
  EXPECT_EQ(SearchAttributes(u"zum-ordner", kSearchAll), kAttrArchive | kAttrSpecial);
  EXPECT_EQ(SearchAttributes(u"tot", kSearchFiles), kAttrArchive | kAttrSpecial);
  EXPECT_EQ(SearchAttributes(u"rohr", kSearchFiles), kAttrArchive | kAttrSpecial);
  EXPECT_EQ(SearchAttributes(u"datei", kSearchFiles), kAttrArchive);
  EXPECT_EQ(SearchAttributes(u"Ordner", kSearchAll), kAttrDirectory);
}

TEST_F(PosixFilesTest, EscapedNamesComeBackAndOpenAgain) {
  MakeFile("schräg\\strich.txt", "eins");
  MakeFile("kaputt\xff.txt", "zwei");
  const Text backslash_name = u"schräg\xDC5Cstrich.txt";
  const Text invalid_name = u"kaputt\xDCFF.txt";
  ASSERT_EQ(Search(u"*.txt", kSearchFiles), (std::vector<Text>{invalid_name, backslash_name}));

  for (const Text& name : {backslash_name, invalid_name}) {
    FileStream stream;
    ASSERT_EQ(stream.OpenRead(PathOf(name)), kErrSuccess);
    char buffer[8] = {};
    size_t done = 0;
    EXPECT_EQ(stream.Read(buffer, sizeof buffer, done), kErrSuccess);
    EXPECT_EQ(done, 4u);
  }
}

TEST_F(PosixFilesTest, SearchOfMissingFolderFindsNothing) {
  FileSearch search;
  SearchEntry entry;
  EXPECT_FALSE(search.First(PathOf(u"fehlt\\*.*"), kSearchAll, entry));
  EXPECT_FALSE(search.Next(entry));
  EXPECT_FALSE(search.First(PathOf(u""), kSearchAll, entry));  // empty mask
}

// ---------------------------------------------------------------------------
// Folders and existence

TEST_F(PosixFilesTest, MakeFolderCreatesOneLevel) {
  MakeFile("datei");
  EXPECT_EQ(MakeFolder(PathOf(u"neu")), kErrSuccess);
  EXPECT_EQ(ReadAttributes(PathOf(u"neu")) & kAttrDirectory, kAttrDirectory);
  EXPECT_EQ(MakeFolder(PathOf(u"neu\\")), kErrAlreadyExists);
  EXPECT_EQ(MakeFolder(PathOf(u"datei")), kErrAlreadyExists);
  EXPECT_EQ(MakeFolder(PathOf(u"fehlt\\neu")), kErrPathNotFound);
}

TEST_F(PosixFilesTest, QueryPathTellsWhatStandsThereLinksFollowed) {
  MakeFile("datei", "12345", 0640);
  MakeDir("ordner", 0750);
  ASSERT_EQ(symlink("datei", Sys("link").c_str()), 0);
  ASSERT_EQ(symlink("nirgends", Sys("tot").c_str()), 0);
  ASSERT_EQ(mkfifo(Sys("rohr").c_str(), 0644), 0);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 250000000}};  // 2020-09-13 12:26:40.25
  ASSERT_EQ(utimensat(AT_FDCWD, Sys("datei").c_str(), times, 0), 0);

  const uint32_t kFileWord = kAttrArchive | (S_IFREG | 0640u) << 16;
  const struct {
    const char16_t* name;
    PathKind kind;
    int64_t size;
    uint32_t attributes;
    uint32_t error;
  } kRows[] = {
      {u"datei", PathKind::kFile, 5, kFileWord, kErrSuccess},
      {u"ordner", PathKind::kFolder, 0, kAttrDirectory | (S_IFDIR | 0750u) << 16, kErrSuccess},
      {u"link", PathKind::kFile, 5, kFileWord, kErrSuccess},
      {u"tot", PathKind::kNone, 0, kInvalidAttributes, kErrFileNotFound},
      {u"rohr", PathKind::kFile, 0, kAttrArchive | (S_IFIFO | 0644u) << 16, kErrSuccess},
      {u"fehlt", PathKind::kNone, 0, kInvalidAttributes, kErrFileNotFound},
      {u"datei\\innen", PathKind::kNone, 0, kInvalidAttributes, kErrPathNotFound},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(TextToUtf8(row.name));
    const PathStatus status = QueryPath(PathOf(row.name));
    EXPECT_EQ(status.kind, row.kind);
    EXPECT_EQ(status.size, row.size);
    EXPECT_EQ(status.attributes, row.attributes);
    EXPECT_EQ(status.error, row.error);
    EXPECT_EQ(status.identity == FileIdentity{}, row.kind == PathKind::kNone);
  }

  const PathStatus file = QueryPath(PathOf(u"datei"));
  const PathStatus link = QueryPath(PathOf(u"link"));
  EXPECT_EQ(link.identity, file.identity);
  EXPECT_EQ(QueryPath(PathOf(u"ordner\\..\\link")).identity, file.identity);
  EXPECT_NE(QueryPath(PathOf(u"ordner")).identity, file.identity);
  EXPECT_EQ(link.written, (ExactTime{1600000000, 250000000}));
}

// ---------------------------------------------------------------------------
// Streams

TEST_F(PosixFilesTest, OpenReadRefusesFifoAndFolderWithoutBlocking) {
  ASSERT_EQ(mkfifo(Sys("rohr").c_str(), 0644), 0);
  MakeDir("ordner");
  for (const Text name : {u"rohr", u"ordner", u"fehlt"}) {
    FileStream stream;
    EXPECT_NE(stream.OpenRead(PathOf(name)), kErrSuccess) << testing::PrintToString(name);
    EXPECT_FALSE(stream.IsOpen());
  }
}

TEST_F(PosixFilesTest, WrittenDataReadsBack) {
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);

  FileStream out;
  ASSERT_EQ(out.CreateNew(PathOf(u"neu")), kErrSuccess);
  size_t done = 0;
  ASSERT_EQ(out.Write(data.data(), data.size(), done), kErrSuccess);
  EXPECT_EQ(done, data.size());
  EXPECT_EQ(out.Close(), kErrSuccess);
  EXPECT_FALSE(out.IsOpen());

  FileStream in;
  ASSERT_EQ(in.OpenRead(PathOf(u"neu")), kErrSuccess);
  int64_t size = 0;
  ASSERT_EQ(in.GetSize(size), kErrSuccess);
  EXPECT_EQ(size, static_cast<int64_t>(data.size()));
  std::string back(data.size() + 10, '\0');
  size_t total = 0;
  do {
    ASSERT_EQ(in.Read(back.data() + total, back.size() - total, done), kErrSuccess);
    total += done;
  } while (done > 0);
  back.resize(total);
  EXPECT_EQ(back, data);

  ASSERT_EQ(in.Rewind(), kErrSuccess);
  char first[3] = {};
  ASSERT_EQ(in.Read(first, sizeof first, done), kErrSuccess);
  EXPECT_EQ(std::string(first, done), data.substr(0, 3));
}

TEST_F(PosixFilesTest, CreateNewRefusesExistingFile) {
  MakeFile("alt", "bleibt");
  ASSERT_EQ(symlink("nirgends", Sys("tot").c_str()), 0);
  FileStream stream;
  EXPECT_EQ(stream.CreateNew(PathOf(u"alt")), kErrFileExists);
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(Contents("alt"), "bleibt");
  EXPECT_NE(stream.CreateNew(PathOf(u"tot")), kErrSuccess);  // never through a link
  EXPECT_EQ(Contents("nirgends"), "<missing>");
}

TEST_F(PosixFilesTest, CopyFromCopiesDataAndReportsEarlyEnd) {
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
  MakeFile("quelle", data);
  const auto size = static_cast<int64_t>(data.size());

  FileStream source, target;
  ASSERT_EQ(source.OpenRead(PathOf(u"quelle")), kErrSuccess);
  ASSERT_EQ(target.CreateNew(PathOf(u"ziel")), kErrSuccess);
  int64_t done = -1;
  const uint32_t result = target.CopyFrom(source, size, done, {});
  if (result == kErrNotSupported) {
    EXPECT_EQ(done, 0);
    GTEST_SKIP() << "copies inside the system are not supported here";
  }
  ASSERT_EQ(result, kErrSuccess);
  EXPECT_EQ(done, size);
  EXPECT_EQ(target.Close(), kErrSuccess);
  EXPECT_EQ(Contents("ziel"), data);

  // A source shorter than announced: the copy stops at its end.
  FileStream again_source, again_target;
  ASSERT_EQ(again_source.OpenRead(PathOf(u"quelle")), kErrSuccess);
  ASSERT_EQ(again_target.CreateNew(PathOf(u"ziel2")), kErrSuccess);
  EXPECT_EQ(again_target.CopyFrom(again_source, size + 5000, done, {}), kErrSuccess);
  EXPECT_EQ(done, size);

  // A source that yields nothing at once is left to the caller's own copy,
  // which tells an empty file from one that only this call cannot read.
  MakeFile("leer");
  FileStream empty_source, empty_target;
  ASSERT_EQ(empty_source.OpenRead(PathOf(u"leer")), kErrSuccess);
  ASSERT_EQ(empty_target.CreateNew(PathOf(u"ziel3")), kErrSuccess);
  EXPECT_EQ(empty_target.CopyFrom(empty_source, 10, done, {}), kErrNotSupported);
  EXPECT_EQ(done, 0);
}

TEST_F(PosixFilesTest, CopyFromKeepsTheHolesOfASparseSource) {
  // 64 MiB with two pieces of data and a hole at the end.
  constexpr off_t kSize = off_t{64} << 20;
  const std::string piece(4096, 'x');
  {
    const int fd = open(Sys("duenn").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, piece.data(), piece.size(), off_t{1} << 20), static_cast<ssize_t>(piece.size()));
    ASSERT_EQ(pwrite(fd, piece.data(), piece.size(), off_t{10} << 20), static_cast<ssize_t>(piece.size()));
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    close(fd);
  }
  struct stat before {};
  ASSERT_EQ(stat(Sys("duenn").c_str(), &before), 0);
  if (before.st_blocks * 512 >= kSize) GTEST_SKIP() << "this file system keeps no holes";

  FileStream source, target;
  ASSERT_EQ(source.OpenRead(PathOf(u"duenn")), kErrSuccess);
  ASSERT_EQ(target.CreateNew(PathOf(u"kopie")), kErrSuccess);
  std::vector<int64_t> positions;
  int64_t done = -1;
  ASSERT_EQ(target.CopyFrom(source, kSize, done,
                            [&positions](int64_t at) {
                              positions.push_back(at);
                              return true;
                            }),
            kErrSuccess);
  EXPECT_EQ(done, kSize);
  EXPECT_EQ(target.Close(), kErrSuccess);
  struct stat after {};
  ASSERT_EQ(stat(Sys("kopie").c_str(), &after), 0);
  EXPECT_EQ(after.st_size, kSize);
  EXPECT_LE(after.st_blocks, before.st_blocks + 64);  // the holes stay holes
  EXPECT_EQ(Contents("kopie"), Contents("duenn"));
  // Progress by position: it passed the second piece.
  ASSERT_FALSE(positions.empty());
  EXPECT_GE(positions.back(), int64_t{1} << 20);

  // Stopped within the file.
  FileStream again_source, again_target;
  ASSERT_EQ(again_source.OpenRead(PathOf(u"duenn")), kErrSuccess);
  ASSERT_EQ(again_target.CreateNew(PathOf(u"kopie2")), kErrSuccess);
  EXPECT_EQ(again_target.CopyFrom(again_source, kSize, done, [](int64_t at) { return at == 0; }),
            kErrRequestAborted);
}

TEST_F(PosixFilesTest, TempFileReplacesTargetByRename) {
  MakeFile("ziel", "alt");
  const Text folder = PathOf(u"");
  FileStream first_stream, second_stream;
  TempFile first, second;
  ASSERT_EQ(first.Create(folder, first_stream), kErrSuccess);
  ASSERT_EQ(second.Create(folder, second_stream), kErrSuccess);
  const Text first_path = first.Path();
  const Text second_path = second.Path();
  EXPECT_NE(first_path, second_path);
  ASSERT_EQ(first_path.substr(0, folder.size()), folder);
  const Text name = first_path.substr(folder.size());
  EXPECT_EQ(name.substr(0, 8), u".quenda-");
  EXPECT_EQ(name.substr(name.size() - 4), u".tmp");
  EXPECT_TRUE(first_stream.IsOpen());

  size_t done = 0;
  ASSERT_EQ(first_stream.Write("neu", 3, done), kErrSuccess);
  ASSERT_EQ(first_stream.Close(), kErrSuccess);
  ASSERT_EQ(first.KeepReplacing(PathOf(u"ziel")), kErrSuccess);
  EXPECT_EQ(Contents("ziel"), "neu");
  EXPECT_EQ(QueryPath(first_path).kind, PathKind::kNone);
  EXPECT_EQ(first.Path(), u"");

  second_stream.Close();
  EXPECT_EQ(RemoveFile(second_path), kErrSuccess);
  EXPECT_EQ(RemoveFile(second_path), kErrFileNotFound);
  second.Discard();
  EXPECT_EQ(second.Path(), u"");
  EXPECT_NE(second.Create(PathOf(u"fehlt\\"), second_stream), kErrSuccess);
  EXPECT_EQ(second.Path(), u"");
}

TEST_F(PosixFilesTest, ATemporaryFileIsHeldUntilItIsPlaced) {
  // Locked through the stream that writes it (a new file), or by its name
  // (a file made another way, here a second name of a copy): either way
  // another run finds it held, while it is written and after its stream is
  // closed, until it has its name.
  MakeFile("kopie", "Daten");
  for (const bool by_stream : {true, false}) {
    SCOPED_TRACE(by_stream ? "through the stream" : "by its name");
    const Text target = PathOf(by_stream ? u"durch-strom" : u"mit-namen");
    FileStream stream;
    TempFile temp;
    if (by_stream) {
      ASSERT_EQ(temp.Create(PathOf(u""), stream), kErrSuccess);
    } else {
      ASSERT_EQ(temp.CreateEntry(PathOf(u""), [this](TextView path) { return MakeHardLink(PathOf(u"kopie"), path); }),
                kErrSuccess);
    }
    const Text path = temp.Path();
    EXPECT_EQ(RemoveUnheldTempFile(path), kErrSharingViolation);
    stream.Close();
    EXPECT_EQ(RemoveUnheldTempFile(path), kErrSharingViolation);
    EXPECT_EQ(QueryPath(path).kind, PathKind::kFile);
    ASSERT_EQ(temp.KeepNew(target), kErrSuccess);
    // Placed, it is let go: the same file under its name is no longer held.
    EXPECT_EQ(RemoveUnheldTempFile(target), kErrSuccess);
  }
}

TEST_F(PosixFilesTest, PlaceNewNeverReplacesWhatStandsAtTheName) {
  MakeFile("datei", "alt");
  MakeDir("ordner");
  ASSERT_EQ(symlink("fehlt", Sys("verwaist").c_str()), 0);
  const struct {
    const char16_t* target;
    uint32_t error;
  } cases[] = {
      {u"datei", kErrAlreadyExists},
      {u"ordner", kErrAlreadyExists},
      {u"verwaist", kErrAlreadyExists},  // a link, even one leading nowhere
      {u"frei", kErrSuccess},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(TextToUtf8(row.target));
    MakeFile("quelle", "neu");
    EXPECT_EQ(PlaceNew(PathOf(u"quelle"), PathOf(row.target)), row.error);
    EXPECT_EQ(QueryPath(PathOf(u"quelle")).kind == PathKind::kFile, row.error != kErrSuccess);
  }
  EXPECT_EQ(Contents("datei"), "alt");
  EXPECT_EQ(Contents("frei"), "neu");
  struct stat info {};
  ASSERT_EQ(lstat(Sys("verwaist").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(PosixFilesTest, TempFileGoesIntoTheNamedFolder) {
  const Text folder = FromSystemPath(root_);
  for (const Text& given : {folder + u"\\", folder}) {
    SCOPED_TRACE(TextToUtf8(given));
    FileStream stream;
    TempFile temp;
    ASSERT_EQ(temp.Create(given, stream), kErrSuccess);
    const Text& path = temp.Path();
    EXPECT_EQ(path.substr(0, folder.size() + 1), folder + u"\\");
    EXPECT_EQ(path.find(u'\\', folder.size() + 1), Text::npos);
    EXPECT_EQ(QueryPath(path).kind, PathKind::kFile);
    stream.Close();
  }
}

// A temporary file is made with the permission bits of the word it is meant
// to have, less the umask, and is written all the same: where the exact
// mode is refused later, the copy keeps what a plain new file of that mode
// gets. A word without permission bits gives its owner's read and write.
TEST_F(PosixFilesTest, TempFileIsMadeWithItsModeLessTheUmask) {
  const auto word = [](mode_t mode) { return (static_cast<uint32_t>(S_IFREG | mode) << 16) | kAttrArchive; };
  const struct {
    uint32_t attributes;
    mode_t mask;
    mode_t made;
  } cases[] = {
      {word(0640), 022, 0640},
      {word(0666), 022, 0644},
      {word(0444), 022, 0444},   // read-only, yet open for its data
      {word(0000), 022, 0000},   // never more open than the source
      {word(04755), 022, 0755},  // set-id and sticky bits only with the exact mode
      {word(0640), 077, 0600},
      {word(0777), 027, 0750},
      {kAttrArchive, 022, 0600},
      {kInvalidAttributes, 022, 0600},
  };
  const mode_t saved_mask = umask(0);
  int row_number = 0;
  for (const auto& row : cases) {
    // Made under its temporary name, or without a name and then placed.
    for (const bool unnamed : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::oct << row.attributes << " umask " << row.mask
                                      << (unnamed ? " without a name" : " named"));
      umask(row.mask);
      FileStream stream;
      TempFile temp;
      const Text placed = PathOf(u"platz") + IntToText(row_number++);
      if (unnamed) {
        ASSERT_EQ(temp.CreateUnnamed(PathOf(u""), stream, row.attributes), kErrSuccess);
      } else {
        ASSERT_EQ(temp.Create(PathOf(u""), stream, row.attributes), kErrSuccess);
      }
      size_t done = 0;
      EXPECT_EQ(stream.Write("da", 2, done), kErrSuccess);
      if (!unnamed) {
        EXPECT_EQ(stream.Close(), kErrSuccess);
      }
      ASSERT_EQ(temp.KeepNew(placed), kErrSuccess);
      struct stat info {};
      ASSERT_EQ(stat(posix::ToSystemPath(placed).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, row.made);
      EXPECT_EQ(info.st_size, 2);
    }
  }
  umask(saved_mask);
}

// A file without a name is no file of its folder's until it is placed; it
// takes only a free name, replaces a file by way of a temporary name, and
// leaves nothing behind when it is dropped, its stream closed.
TEST_F(PosixFilesTest, AFileWithoutANameAppearsOnlyWhenPlaced) {
  MakeFile("datei", "alt");
  const auto entries = [this] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto made = [this](TempFile& temp, FileStream& stream, const std::string& data) {
    ASSERT_EQ(temp.CreateUnnamed(PathOf(u""), stream), kErrSuccess);
    EXPECT_TRUE(temp.Unnamed());
    EXPECT_TRUE(temp.Path().empty());
    size_t done = 0;
    ASSERT_EQ(stream.Write(data.data(), data.size(), done), kErrSuccess);
  };
  {
    FileStream stream;
    TempFile temp;
    made(temp, stream, "neu");
    EXPECT_EQ(entries(), std::vector<std::string>{"datei"});
    EXPECT_EQ(temp.KeepNew(PathOf(u"datei")), kErrAlreadyExists);
    EXPECT_EQ(Contents("datei"), "alt");
    ASSERT_EQ(temp.KeepNew(PathOf(u"neu")), kErrSuccess);
    EXPECT_FALSE(temp.Unnamed());
    EXPECT_EQ(Contents("neu"), "neu");
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"datei", "neu"}));
  {
    FileStream stream;
    TempFile temp;
    made(temp, stream, "ersetzt");
    ASSERT_EQ(temp.KeepReplacing(PathOf(u"datei")), kErrSuccess);
    EXPECT_EQ(Contents("datei"), "ersetzt");
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"datei", "neu"}));
  {
    FileStream stream;
    TempFile temp;
    made(temp, stream, "verworfen");
    EXPECT_TRUE(temp.Release().empty());
    stream.Close();
    temp.Discard();
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"datei", "neu"}));
  EXPECT_EQ(Contents("datei"), "ersetzt");
}

// A copy made without a name gets the exact mode of its word: where the
// folder's default ACL gives a new file another mode than the umask would,
// the mode is set all the same.
TEST_F(PosixFilesTest, AFileWithoutANameGetsItsExactModeWhateverItsFolderGives) {
  MakeDir("plain");
  MakeDir("acl");
  // A default ACL of owner read and write alone (the kernel's binary form:
  // a version, then tag, permissions and id per entry).
  const struct {
    uint32_t version = 2;
    struct {
      uint16_t tag;
      uint16_t permissions;
      uint32_t id;
    } entries[3] = {{0x01, 6, UINT32_MAX}, {0x04, 0, UINT32_MAX}, {0x20, 0, UINT32_MAX}};
  } acl;
  if (setxattr(Sys("acl").c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) != 0) {
    GTEST_SKIP() << "no ACLs here";
  }
  const mode_t saved_mask = umask(022);
  const uint32_t word = (static_cast<uint32_t>(S_IFREG | 0644) << 16) | kAttrArchive;
  for (const std::string folder : {"plain", "acl"}) {
    SCOPED_TRACE(folder);
    FileStream stream;
    TempFile temp;
    ASSERT_EQ(temp.CreateUnnamed(PathOf(FromSystemPath(folder)), stream, word), kErrSuccess);
    EXPECT_TRUE(stream.SetAttributes(word));
    ASSERT_EQ(temp.KeepNew(PathOf(FromSystemPath(folder + "/datei"))), kErrSuccess);
    EXPECT_EQ(ModeOf(folder + "/datei"), 0644u);
  }
  umask(saved_mask);
}

// The folders a thread reads from and makes files in are held between its
// files; a folder removed and made anew under its name is the one used.
TEST_F(PosixFilesTest, AFolderMadeAnewUnderItsNameIsTheOneUsed) {
  MakeDir("ziel");
  MakeDir("quelle");
  MakeFile("quelle/a", "alt");
  const auto copy_into_target = [this](const std::string& name) {
    FileStream stream;
    TempFile temp;
    ASSERT_EQ(temp.CreateUnnamed(PathOf(u"ziel\\"), stream), kErrSuccess);
    ASSERT_EQ(temp.KeepNew(PathOf(u"ziel\\" + FromSystemPath(name))), kErrSuccess);
  };
  const auto read = [this](TextView path) {
    FileStream stream;
    if (stream.OpenRead(PathOf(path)) != kErrSuccess) return std::string("<none>");
    char data[8] = {};
    size_t done = 0;
    EXPECT_EQ(stream.Read(data, sizeof data, done), kErrSuccess);
    return std::string(data, done);
  };
  copy_into_target("eins");
  EXPECT_EQ(read(u"quelle\\a"), "alt");
  std::filesystem::remove_all(Sys("ziel"));
  MakeDir("ziel");
  copy_into_target("zwei");
  EXPECT_TRUE(std::filesystem::exists(Sys("ziel/zwei")));
  std::filesystem::remove_all(Sys("quelle"));
  EXPECT_EQ(read(u"quelle\\a"), "<none>");
  MakeDir("quelle");
  MakeFile("quelle/a", "neu");
  EXPECT_EQ(read(u"quelle\\a"), "neu");
}

// A folder keeps letter case; asked by a lookup, a folder answers as the
// entry found for a name in the other letter case says: here a second link
// to a file under that name stands in for a file system that folds case.
// Every way of asking leaves the folder as it was.
TEST_F(PosixFilesTest, LetterCaseIsAskedOfTheFolder) {
  MakeDir("Ordner");
  EXPECT_FALSE(IgnoresLetterCase(PathOf(u"Ordner")));
  EXPECT_FALSE(IgnoresLetterCase(PathOf(u"Ordner\\")));

  MakeDir("2024");
  MakeFile("2024/Brief.txt", "b");
  MakeDir("2025");
  MakeFile("2025/Brief.txt", "b");
  ASSERT_EQ(link(Sys("2025/Brief.txt").c_str(), Sys("2025/bRIEF.TXT").c_str()), 0);
  MakeDir("2026");
  MakeDir("2027");
  MakeFile("2027/123", "z");
  const struct {
    const char* folder;
    bool ignores;
    std::vector<std::string> names;
  } cases[] = {
      {"Ordner", false, {}},                           // its own name
      {"2024", false, {"Brief.txt"}},                  // the first name with letters
      {"2025", true, {"Brief.txt", "bRIEF.TXT"}},      // found in the other case
      {"2026", false, {}},                             // empty: a file of its own
      {"2027", false, {"123"}},                        // no name with letters
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.folder);
    EXPECT_EQ(posix::LookupsIgnoreLetterCase(Sys(row.folder)), row.ignores);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Sys(row.folder))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, row.names);
  }
  EXPECT_FALSE(posix::LookupsIgnoreLetterCase(Sys("fehlt")));
}

// ---------------------------------------------------------------------------
// Times and attributes of open files

// Sets the last-write time on a stream of the file, as a copy does on its
// new file.
bool SetTime(const Text& path, const FileTime& time) {
  FileStream stream;
  return stream.OpenRead(path) == kErrSuccess && stream.SetLastWriteTime(time);
}

// The last-write time and attribute word a stream of the file tells, as a
// copy reads them from its source.
FileTime TimeOf(const Text& path, uint32_t* attributes = nullptr) {
  FileStream stream;
  FileTime time;
  uint32_t word = kInvalidAttributes;
  EXPECT_EQ(stream.OpenRead(path), kErrSuccess);
  EXPECT_TRUE(stream.ReadInfo(time, word));
  if (attributes != nullptr) *attributes = word;
  return time;
}

// A copy's time arrives as the system keeps it (UTC): to the nanosecond, before
// 1970, on its first second, and long after the years a DOS date holds.
TEST_F(PosixFilesTest, LastWriteTimeGoesOverExactly) {
  const struct {
    const char* when;
    FileTime time;
  } kRows[] = {
      {"2021-06-15 10:15:37.987654321", {1623752137, 987654321}},
      {"1970-01-01 00:00:00", {0, 0}},
      {"1969-12-31 23:59:59.999999999", {-1, 999999999}},
      {"1960-01-01 00:00:00.5", {-315619200, 500000000}},
      {"1975-03-01 12:00:01", {162907201, 0}},
      {"2107-12-31 23:59:59.000000001", {4354732799, 1}},
      {"2200-01-01 00:00:00", {7258118400, 0}},
  };
  MakeFile("quelle");
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.when);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(row.time.ticks), row.time.nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, Sys("quelle").c_str(), times, 0), 0);
    const FileTime read = TimeOf(PathOf(u"quelle"));
    EXPECT_EQ(std::tie(read.ticks, read.nanoseconds), std::tie(row.time.ticks, row.time.nanoseconds));

    FileStream copy;
    ASSERT_EQ(copy.CreateNew(PathOf(u"kopie")), kErrSuccess);
    ASSERT_TRUE(copy.SetLastWriteTime(read));
    ASSERT_EQ(copy.Close(), kErrSuccess);
    struct stat info {};
    ASSERT_EQ(stat(Sys("kopie").c_str(), &info), 0);
    EXPECT_EQ(std::make_tuple(static_cast<int64_t>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec),
              std::make_tuple(row.time.ticks, static_cast<long>(row.time.nanoseconds)));
    ASSERT_EQ(unlink(Sys("kopie").c_str()), 0);
  }
}

TEST_F(PosixFilesTest, WritingTimeChangesOnlyModificationTime) {
  MakeFile("datei");
  struct timespec before[2] = {{1000000000, 123}, {1100000000, 456}};
  ASSERT_EQ(utimensat(AT_FDCWD, Sys("datei").c_str(), before, 0), 0);
  ASSERT_TRUE(SetTime(PathOf(u"datei"), FileTime{1200000000, 789}));
  struct stat info {};
  ASSERT_EQ(stat(Sys("datei").c_str(), &info), 0);
  EXPECT_EQ(std::make_tuple(info.st_atim.tv_sec, info.st_atim.tv_nsec), std::make_tuple(1000000000L, 123L));
  EXPECT_EQ(std::make_tuple(info.st_mtim.tv_sec, info.st_mtim.tv_nsec), std::make_tuple(1200000000L, 789L));
}

TEST_F(PosixFilesTest, InvalidTimesAreRefusedAndLeaveTheFile) {
  MakeFile("datei");
  struct timespec before[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Sys("datei").c_str(), before, 0), 0);
  for (const int32_t nanoseconds : {-1, 1000000000}) {
    EXPECT_FALSE(SetTime(PathOf(u"datei"), FileTime{1200000000, nanoseconds})) << nanoseconds;
  }
  struct stat info {};
  ASSERT_EQ(stat(Sys("datei").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1100000000);
  FileStream closed;
  EXPECT_FALSE(closed.SetLastWriteTime(FileTime{1200000000, 0}));
}

// The attribute word of an open file, as a copy carries it over: the mode,
// and the read-only flag without the owner's write bit; hidden is a matter
// of the name, which a stream does not know.
TEST_F(PosixFilesTest, OpenFileTellsItsAttributeWord) {
  const struct {
    const char* name;
    mode_t mode;
    uint32_t word;
  } kRows[] = {
      {"datei", 0640, kAttrArchive | (S_IFREG | 0640u) << 16},
      {"nurlesen", 0444, kAttrReadOnly | kAttrArchive | (S_IFREG | 0444u) << 16},
      {".versteckt", 04755, kAttrArchive | (S_IFREG | 04755u) << 16},
  };
  for (const auto& row : kRows) {
    MakeFile(row.name, "", row.mode);
    uint32_t word = 0;
    TimeOf(PathOf(AsciiText(row.name)), &word);
    EXPECT_EQ(word, row.word) << row.name;
  }
}

// ---------------------------------------------------------------------------
// Drive size

TEST(PosixDiskTest, OnlyTheRootIsADrive) {
  EXPECT_GT(DiskTotalSize(u"\\"), 0);
  for (const Text root : {u"C:\\", u"c:", u"\\\\server\\share\\"}) {
    EXPECT_EQ(DiskTotalSize(root), -1) << testing::PrintToString(root);
  }
}

TEST_F(PosixFilesTest, ALocalFileSystemTellsItsTimeStepAndNeedsNoReadBack) {
  // /tmp is ext4, tmpfs or another file system of the kernel's that keeps
  // nanoseconds; a folder that is not there cannot be asked.
  const TimeKeeping here = TimeKeepingOf(PathOf(u""));
  EXPECT_EQ(here.step, 1);
  EXPECT_TRUE(here.step_known);
  EXPECT_FALSE(here.read_back);
  EXPECT_TRUE(here.unnamed_copies);
  TimeKeeping missing;
  EXPECT_FALSE(AskTimeKeeping(PathOf(u"fehlt\\"), missing));
  EXPECT_FALSE(missing.step_known);
  EXPECT_TRUE(missing.read_back);
  EXPECT_FALSE(missing.unnamed_copies);
}

TEST_F(PosixFilesTest, ALocalFolderIsNoShare) {
  // /tmp is a disk or memory of this machine; a path not there yet is asked
  // of the folder above it.
  EXPECT_FALSE(OnRemoteFileSystem(PathOf(u"")));
  EXPECT_FALSE(OnRemoteFileSystem(PathOf(u"fehlt\\auch\\datei.txt")));
}

TEST_F(PosixFilesTest, AFolderTheRunDidNotMakeKeepsItsMode) {
  MakeDir("gefunden", 01777);
  MakeDir("gemacht", 0700);
  // The user's own folder (as root: every folder) takes the mode it is to
  // end with; without made, it keeps its own.
  EXPECT_FALSE(FoundFolderKeepsItsOwn(PathOf(u"gefunden")));
  EXPECT_TRUE(WriteFolderAttributes(PathOf(u"gefunden"), kAttrDirectory | (0700u << 16), /*made=*/false));
  EXPECT_EQ(ModeOf("gefunden"), mode_t{01777});
  EXPECT_TRUE(WriteFolderAttributes(PathOf(u"gemacht"), kAttrDirectory | (0751u << 16), /*made=*/true));
  EXPECT_EQ(ModeOf("gemacht"), mode_t{0751});
  EXPECT_FALSE(WriteFolderAttributes(PathOf(u"fehlt"), kAttrDirectory | (0751u << 16), /*made=*/true));
}

TEST_F(PosixFilesTest, AFolderLiesWithinWhereTheWayUpFromWhereItTrulyIsMeetsTheOther) {
  MakeDir("quelle");
  MakeDir("quelle/unter");
  MakeDir("ziel");
  MakeDir("ziel/eigen");
  ASSERT_EQ(symlink("../quelle/unter", Sys("ziel/verweis").c_str()), 0);
  ASSERT_EQ(symlink("../quelle", Sys("ziel/ganz").c_str()), 0);
  const auto identity = [&](const std::string& name) {
    struct stat info {};
    EXPECT_EQ(stat(Sys(name).c_str(), &info), 0) << name;
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  };
  const FileIdentity source = identity("quelle");
  const FileIdentity target = identity("ziel");
  EXPECT_TRUE(FolderLiesWithin(PathOf(u"ziel\\verweis\\"), source, target));
  EXPECT_TRUE(FolderLiesWithin(PathOf(u"ziel\\ganz"), source, target));
  EXPECT_FALSE(FolderLiesWithin(PathOf(u"ziel\\eigen"), source, target));
  EXPECT_FALSE(FolderLiesWithin(PathOf(u"ziel"), source, target));
  EXPECT_FALSE(FolderLiesWithin(PathOf(u"fehlt"), source, target));
  // The way up ends at the top where it meets neither.
  EXPECT_FALSE(FolderLiesWithin(PathOf(u"ziel\\eigen"), source, FileIdentity{}));
}

TEST_F(PosixFilesTest, ATimeThatDidNotHoldIsSetAgainWithinTheStep) {
  MakeFile("a.txt", "x");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Sys("a.txt").c_str(), times, 0), 0);
  const auto held = [&] {
    struct stat info {};
    EXPECT_EQ(stat(Sys("a.txt").c_str(), &info), 0);
    return ExactTime{static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int32_t>(info.st_mtim.tv_nsec)};
  };
  // Within two seconds of what is wanted: held, nothing set.
  EXPECT_TRUE(HoldLastWriteTime(PathOf(u"a.txt"), ExactTime{1001, 500000000}, 2000000000));
  EXPECT_EQ(held(), (ExactTime{1000, 0}));
  // Not within a nanosecond: set again, exactly.
  EXPECT_TRUE(HoldLastWriteTime(PathOf(u"a.txt"), ExactTime{1001, 500000000}, 1));
  EXPECT_EQ(held(), (ExactTime{1001, 500000000}));
  EXPECT_FALSE(HoldLastWriteTime(PathOf(u"fehlt.txt"), ExactTime{1001, 0}, 1));
}

TEST_F(PosixFilesTest, WhatDidNotHoldAfterAPlacementIsGivenAgain) {
  MakeFile("a.txt", "x", 0600);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Sys("a.txt").c_str(), times, 0), 0);
  // The mode and the time were lost on the way: both are given again.
  bool time_held = false;
  bool attributes_held = true;
  HoldWhatWasSet(PathOf(u"a.txt"), ExactTime{2000, 5}, 1, 0100640u << 16, time_held, attributes_held);
  EXPECT_TRUE(time_held);
  EXPECT_TRUE(attributes_held);
  EXPECT_EQ(ModeOf("a.txt"), mode_t{0640});
  struct stat info {};
  ASSERT_EQ(stat(Sys("a.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 2000);
  EXPECT_EQ(info.st_mtim.tv_nsec, 5);
  // Without an attribute word the mode is not looked at.
  HoldWhatWasSet(PathOf(u"a.txt"), ExactTime{2000, 5}, 1, kInvalidAttributes, time_held, attributes_held);
  EXPECT_EQ(ModeOf("a.txt"), mode_t{0640});
  HoldWhatWasSet(PathOf(u"fehlt.txt"), ExactTime{2000, 5}, 1, 0100640u << 16, time_held, attributes_held);
  EXPECT_FALSE(time_held);
  EXPECT_FALSE(attributes_held);
}

}  // namespace
}  // namespace quenda::platform
