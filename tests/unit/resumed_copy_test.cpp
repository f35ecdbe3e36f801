// A copy that goes on from the temporary file an earlier try or run left:
// from its end where its last block is the source's, from the start where
// not; a large file's temporary file is found by its name in a later run,
// and those of a changed source go. Real files in a folder of the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "app/file_copy.h"
#include "common/temp_name.h"
#include "platform/file_stream.h"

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
  void Write(const std::string& name, const std::string& data) const {
    std::ofstream(folder_ / name, std::ios::binary) << data;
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

TEST_F(ResumedCopyTest, TriedAgainGoesOnWhereTheLastBlockMatches) {
  const size_t size = 300000;
  const std::string source = Pattern(size, 1);
  struct Case {
    const char* name;
    size_t kept_size;
    bool last_block_matches;
    bool goes_on;
  };
  const Case cases[] = {
      {"half there, last block the source's", 150000, true, true},
      {"half there, last block another's", 150000, false, false},
      {"all there", size, true, true},
      {"nothing there", 0, true, false},
      {"more than the source", size + 10, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("quelle", source);
    // The start of the kept file is not the source's: a copy that goes on
    // keeps it, one that starts over does not. Only the last block tells.
    std::string kept_data = Pattern(c.kept_size, 7);
    const size_t block = std::min<size_t>(c.kept_size, 61440);
    if (c.last_block_matches && c.kept_size <= size) {
      kept_data.replace(c.kept_size - block, block, source.substr(c.kept_size - block, block));
    }
    Write(".quenda-000000000001.tmp", kept_data);
    Text kept = PathOf(".quenda-000000000001.tmp");
    const std::string copied = CopyWith(kept);
    EXPECT_EQ(copied == source, !c.goes_on || c.kept_size == 0);
    if (c.goes_on) {
      EXPECT_EQ(copied, kept_data + source.substr(c.kept_size));
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"quelle", "ziel"}));
    fs::remove(folder_ / "ziel");
  }
}

TEST_F(ResumedCopyTest, LargeFileTakesUpWhatAnEarlierRunLeftForItsSource) {
  const size_t size = static_cast<size_t>(kResumableFileSize) + 100000;
  const std::string source = Pattern(size, 3);
  Write("quelle", source);
  platform::FileStream stream;
  ASSERT_EQ(stream.OpenRead(PathOf("quelle")), 0u);
  platform::FileTime time;
  uint32_t attributes = 0;
  ASSERT_TRUE(stream.ReadInfo(time, attributes));
  stream.Close();
  const std::string name = TextToUtf8(ResumableTempFileName(u"ziel", static_cast<int64_t>(size), time.ticks, time.nanoseconds));
  EXPECT_TRUE(MayBeTakenUp(Utf8ToText(name)));
  // What an earlier run left: a start that is not quite the source's, and
  // the file of a source that has changed since.
  std::string left = Pattern(1000000, 9);
  left.replace(1000000 - 61440, 61440, source.substr(1000000 - 61440, 61440));
  Write(name, left);
  const std::string changed = TextToUtf8(ResumableTempFileName(u"ziel", static_cast<int64_t>(size) - 1, time.ticks, time.nanoseconds));
  Write(changed, "alt");
  Write(".quenda-r000000000000-000000000000.tmp.other", "fremd");  // not one of ours
  Text kept;
  EXPECT_EQ(CopyWith(kept), left + source.substr(1000000));
  EXPECT_EQ(Names(), (std::set<std::string>{"quelle", "ziel", ".quenda-r000000000000-000000000000.tmp.other"}));
}

TEST(ResumableNameTest, NamesTellTargetAndSource) {
  const Text name = ResumableTempFileName(u"film.mkv", 1 << 30, 1700000000, 5);
  EXPECT_TRUE(MayBeTakenUp(name));
  EXPECT_EQ(name, ResumableTempFileName(u"film.mkv", 1 << 30, 1700000000, 5));
  for (const Text& other : {ResumableTempFileName(u"film2.mkv", 1 << 30, 1700000000, 5),
                            ResumableTempFileName(u"film.mkv", (1 << 30) + 1, 1700000000, 5),
                            ResumableTempFileName(u"film.mkv", 1 << 30, 1700000001, 5),
                            ResumableTempFileName(u"film.mkv", 1 << 30, 1700000000, 6)}) {
    EXPECT_NE(other, name);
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
