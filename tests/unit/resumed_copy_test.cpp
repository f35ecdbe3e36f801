// A copy that goes on from the temporary file an earlier try or run left:
// from its end where its compared blocks (up to 32, spread from its start
// to its end; all of a shorter one) are the source's, from the start where
// not, and only from a kept copy of the run's own user that nobody else can
// open; a large file's temporary file is found by its name, which tells the
// source's identity, in a later run, and those of another or a changed
// source go. Real files in a folder of the test.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "app/file_copy.h"
#include "common/temp_name.h"
#include "platform/file_stream.h"
#include "platform/temp_claims.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;

class ResumedCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quenda-resume-" + std::to_string(std::random_device()()));
    ASSERT_TRUE(fs::create_directory(folder_));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // A name in the folder as the program writes it.
  Text PathOf(const std::string& name) const {
    Text text = Utf8ToText((folder_ / name).string());
    for (char16_t& c : text) {
      if (c == u'/') c = u'\\';
    }
    return text;
  }
  // A file as the program keeps a copy: open to its owner alone.
  void Write(const std::string& name, const std::string& data, mode_t mode = 0600) const {
    std::ofstream(folder_ / name, std::ios::binary) << data;
    ASSERT_EQ(chmod((folder_ / name).c_str(), mode), 0);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
    return names;
  }
  // Stages the source "quelle" for the target "ziel" with kept, and places
  // it; answers the target's data.
  std::string CopyWith(Text& kept) {
    uint32_t error = 0;
    const std::unique_ptr<FileSystem::Source> source = OpenSourceFile(PathOf("quelle"), error);
    EXPECT_TRUE(source) << error;
    CopyControl control;
    std::unique_ptr<FileSystem::Staged> staged;
    EXPECT_EQ(StageFile(*source, PathOf("ziel"), control, staged, error, nullptr, &kept), FileSystem::StageResult::kStaged)
        << error;
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(PlaceFile(*staged, PathOf("ziel"), false, error), FileSystem::PlaceResult::kPlaced) << error;
    return Read("ziel");
  }

  fs::path folder_;
};

// Data that repeats only every 65,537 bytes (a prime, so no two blocks of
// a copy's 61,440 bytes at different places are alike).
std::string Pattern(size_t size, char salt) {
  constexpr size_t kPeriod = 65537;
  std::string period(kPeriod, '\0');
  for (size_t i = 0; i < kPeriod; ++i) period[i] = static_cast<char>((i * 131 + i / 251 + static_cast<size_t>(salt)) & 0xFF);
  std::string data;
  data.reserve(size + kPeriod);
  while (data.size() < size) data += period;
  data.resize(size);
  return data;
}

// Where the copy compares a kept part of more than 32 blocks of 64 KiB:
// block i of 32 starts at (have - 65536) * i / 31. A byte between two of
// them shows whether a copy went on (the byte stays) or started over.
size_t BetweenComparedBlocks(size_t have) { return 65536 + ((have - 65536) / 31 - 65536) / 2; }

TEST_F(ResumedCopyTest, TriedAgainGoesOnWhereTheComparedBlocksMatch) {
  const size_t size = 6 << 20;
  const std::string source = Pattern(size, 1);
  const size_t large = 4 << 20;  // 64 blocks: 32 of them compared
  const size_t unseen = BetweenComparedBlocks(large);
  struct Case {
    const char* name;
    size_t kept_size;
    size_t changed_at;  // a byte of the kept part not the source's; npos: none
    mode_t mode;
    bool goes_on;
  };
  constexpr size_t kNone = std::string::npos;
  const Case cases[] = {
      {"small, the source's", 150000, kNone, 0600, true},
      // Up to 32 blocks every byte is compared.
      {"small, a byte at its start another's", 150000, 10, 0600, false},
      {"small, a byte in the middle another's", 150000, 75000, 0600, false},
      {"small, its last byte another's", 150000, 149999, 0600, false},
      {"large, its first block another's", large, 100, 0600, false},
      {"large, a middle block another's", large, (large - 65536) * 16 / 31 + 5, 0600, false},
      {"large, its last block another's", large, large - 1, 0600, false},
      {"large, a byte between the compared blocks another's", large, unseen, 0600, true},
      {"all there", size, kNone, 0600, true},
      {"nothing there", 0, kNone, 0600, false},
      {"more than the source", size + 10, kNone, 0600, false},
      // Open to others: someone may have written into it.
      {"readable by its group", large, unseen, 0640, false},
      {"writable by others", large, unseen, 0602, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("quelle", source);
    std::string kept_data = c.kept_size <= size ? source.substr(0, c.kept_size) : source + std::string(10, 'x');
    if (c.changed_at != kNone) kept_data[c.changed_at] = static_cast<char>(kept_data[c.changed_at] ^ 0x55);
    Write(".quenda-000000000001.tmp", kept_data, c.mode);
    Text kept = PathOf(".quenda-000000000001.tmp");
    const std::string copied = CopyWith(kept);
    if (c.goes_on) {
      EXPECT_EQ(copied, kept_data + source.substr(std::min(c.kept_size, size)));
    } else {
      EXPECT_EQ(copied, source);
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"quelle", "ziel"}));
    fs::remove(folder_ / "ziel");
  }
}

// The name of the kept copy of the source "quelle" for the target "ziel".
std::string KeptName(const Text& source_path) {
  platform::FileStream stream;
  EXPECT_EQ(stream.OpenRead(source_path), 0u);
  SourceIdentity identity;
  EXPECT_TRUE(platform::ReadSourceIdentity(stream, identity));
  return TextToUtf8(ResumableTempFileName(u"ziel", identity));
}

TEST_F(ResumedCopyTest, LargeFileTakesUpWhatAnEarlierRunLeftForItsSource) {
  const size_t size = static_cast<size_t>(kResumableFileSize) + 100000;
  const std::string source = Pattern(size, 3);
  Write("quelle", source);
  const std::string name = KeptName(PathOf("quelle"));
  EXPECT_TRUE(MayBeTakenUp(Utf8ToText(name)));
  // What an earlier run left: the start of the source (a byte the check
  // does not look at shows that the copy went on from it), and the files
  // of other sources for the same target.
  const size_t have = 3 << 20;
  std::string left = source.substr(0, have);
  left[BetweenComparedBlocks(have)] ^= 0x55;
  Write(name, left);
  SourceIdentity other;
  other.size = static_cast<int64_t>(size);
  const std::string changed = TextToUtf8(ResumableTempFileName(u"ziel", other));
  Write(changed, "alt");
  Write(".quenda-r000000000000-000000000000.tmp.other", "fremd");  // not one of ours
  Text kept;
  EXPECT_EQ(CopyWith(kept), left + source.substr(have));
  EXPECT_EQ(Names(), (std::set<std::string>{"quelle", "ziel", ".quenda-r000000000000-000000000000.tmp.other"}));
}

TEST_F(ResumedCopyTest, AnotherSourceOfTheSameNameSizeAndTimeStartsOver) {
  // Two sources alike in all but their data and their file: the second
  // one's copy never takes up what the first one's left.
  const size_t size = static_cast<size_t>(kResumableFileSize) + 100000;
  std::string first = Pattern(size, 5);
  std::string second = first;
  for (size_t i = 0; i < 1000; ++i) second[i * 7] ^= 0x33;  // only its start differs
  Write("quelle", first);
  const std::string first_name = KeptName(PathOf("quelle"));
  Write(first_name, first.substr(0, 2 << 20));
  fs::rename(folder_ / "quelle", folder_ / "alt");
  Write("quelle", second);
  fs::last_write_time(folder_ / "quelle", fs::last_write_time(folder_ / "alt"));
  const std::string second_name = KeptName(PathOf("quelle"));
  EXPECT_NE(second_name, first_name);
  Text kept;
  EXPECT_EQ(CopyWith(kept), second);
  EXPECT_EQ(Names(), (std::set<std::string>{"alt", "quelle", "ziel"}));
}

TEST(ResumableNameTest, NamesTellTargetAndSource) {
  SourceIdentity film;
  film.device = 2049;
  film.index = 131;
  film.size = 1 << 30;
  film.time_seconds = 1700000000;
  film.time_nanoseconds = 5;
  film.change_seconds = 1700000100;
  film.change_nanoseconds = 7;
  film.user = 0;
  const Text name = ResumableTempFileName(u"film.mkv", film);
  EXPECT_TRUE(MayBeTakenUp(name));
  EXPECT_EQ(name, ResumableTempFileName(u"film.mkv", film));
  // Every part of the identity, and the target's name, gives another name.
  const auto with = [&film](auto change) {
    SourceIdentity other = film;
    change(other);
    return ResumableTempFileName(u"film.mkv", other);
  };
  for (const Text& other : {ResumableTempFileName(u"film2.mkv", film),
                            with([](SourceIdentity& s) { s.device = 2050; }),
                            with([](SourceIdentity& s) { s.index = 132; }),
                            with([](SourceIdentity& s) { s.size += 1; }),
                            with([](SourceIdentity& s) { s.time_seconds += 1; }),
                            with([](SourceIdentity& s) { s.time_nanoseconds += 1; }),
                            with([](SourceIdentity& s) { s.change_seconds += 1; }),
                            with([](SourceIdentity& s) { s.change_nanoseconds += 1; }),
                            with([](SourceIdentity& s) { s.user = 1000; })}) {
    EXPECT_NE(other, name);
    EXPECT_TRUE(MayBeTakenUp(other));
  }
  // Same target: same start, the pattern's.
  const Text pattern = ResumableTempFilePattern(u"film.mkv");
  EXPECT_EQ(name.substr(0, pattern.size() - 5), pattern.substr(0, pattern.size() - 5));
  for (const Text& not_ours : {NextTempFileName(), Text(u".quenda-r0123456789ab-0123456789ab.tm"),
                               Text(u".quenda-r0123456789ab_0123456789ab.tmp"), Text(u".quenda-rXYZ456789ab-0123456789ab.tmp"),
                               Text(u"quenda-r0123456789ab-0123456789ab.tmp")}) {
    EXPECT_FALSE(MayBeTakenUp(not_ours)) << TextToUtf8(not_ours);
  }
}

}  // namespace
}  // namespace quenda
