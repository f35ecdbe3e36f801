// The temporary files and their cleanup at the end of the process: every
// file made before the cleanup goes, none is made after it has begun, and a
// cleanup that meets a file being made waits for it. Each interleaving is
// forced by stopping a thread at a step of the registry (no sleeps).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/temp_file.h"
#include "platform/temp_file_registry.h"
#include "platform/temp_file_registry_testing.h"

namespace quenda::platform {
namespace {

namespace fs = std::filesystem;

// Where a test stops the thread that creates a file, to run the cleanup on
// a thread of its own right then; and what the cleanup did.
struct Interleaving {
  std::optional<TempFileStep> owner_step;
  std::thread cleanup;
  bool cleanup_started = false;
  // Set when the cleanup has finished or waits for the file being made:
  // the stopped thread may go on.
  std::atomic<bool> cleanup_progressed{false};
  std::atomic<bool> cleanup_waited{false};
  // For a stop of the cleanup itself, right after it has taken a slot.
  std::atomic<bool> cleanup_took{false};
  std::atomic<bool> cleanup_may_go_on{true};
};
Interleaving* g_interleaving = nullptr;

void Progressed(Interleaving& run) {
  run.cleanup_progressed.store(true);
  run.cleanup_progressed.notify_all();
}

void OnStep(TempFileStep step) {
  Interleaving& run = *g_interleaving;
  switch (step) {
    case TempFileStep::kCleanupWaits:
      run.cleanup_waited.store(true);
      Progressed(run);
      return;
    case TempFileStep::kCleanupTook:
      run.cleanup_took.store(true);
      run.cleanup_took.notify_all();
      run.cleanup_may_go_on.wait(false);
      return;
    default:
      if (step != run.owner_step || run.cleanup_started) return;
      run.cleanup_started = true;
      run.cleanup = std::thread([&run] {
        RemoveTempFilesAtEnd();
        Progressed(run);
      });
      run.cleanup_progressed.wait(false);
  }
}

class TempFileCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTempFileRegistry();
    folder_ = fs::temp_directory_path() / ("quenda-temp-" + std::to_string(std::random_device()()));
    ASSERT_TRUE(fs::create_directory(folder_));
    SetTempFileHook(OnStep);
    g_interleaving = &run_;
  }

  void TearDown() override {
    if (run_.cleanup.joinable()) run_.cleanup.join();
    ResetTempFileRegistry();
    g_interleaving = nullptr;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The folder as the program writes it: "\" between the names.
  Text Folder() const {
    Text text = Utf8ToText(folder_.string());
    for (char16_t& c : text) {
      if (c == u'/') c = u'\\';
    }
    return text + u"\\";
  }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
    return names;
  }

  fs::path folder_;
  Interleaving run_;
};

TEST_F(TempFileCleanupTest, RemovesEveryFileUnderWayButNoneKept) {
  FileStream streams[4];
  TempFile files[4];
  for (int i = 0; i < 4; ++i) ASSERT_EQ(files[i].Create(Folder(), streams[i]), kErrSuccess);
  streams[0].Close();
  ASSERT_EQ(files[0].KeepNew(Folder() + u"fertig"), kErrSuccess);
  streams[1].Close();
  files[1].Discard();
  ASSERT_EQ(Names().size(), 3u);

  EXPECT_TRUE(RemoveTempFilesAtEnd());
  EXPECT_TRUE(TempFileCleanupBegun());
  EXPECT_EQ(Names(), std::set<std::string>{"fertig"});
}

TEST_F(TempFileCleanupTest, CreatesNothingOnceTheCleanupHasBegun) {
  RemoveTempFilesAtEnd();
  FileStream stream;
  TempFile file;
  EXPECT_EQ(file.Create(Folder(), stream), kErrRequestAborted);
  EXPECT_EQ(file.Path(), u"");
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_TRUE(Names().empty());
}

// The cleanup begins at each step of a creation. Until the slot is marked
// as being created the cleanup closes it and the creation makes nothing;
// from then on the cleanup waits until the file is made, and removes it.
TEST_F(TempFileCleanupTest, CleanupDuringACreationLeavesNoFile) {
  const struct {
    TempFileStep step;
    uint32_t created;
    bool cleanup_waits;
  } kRows[] = {
      {TempFileStep::kSlotClaimed, kErrRequestAborted, false},
      {TempFileStep::kMarkedCreating, kErrRequestAborted, true},
      {TempFileStep::kCreating, kErrSuccess, true},
      {TempFileStep::kCreated, kErrSuccess, true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(static_cast<int>(row.step));
    ResetTempFileRegistry();
    SetTempFileHook(OnStep);
    Interleaving run;
    run.owner_step = row.step;
    g_interleaving = &run;
    {
      FileStream stream;
      TempFile file;
      EXPECT_EQ(file.Create(Folder(), stream), row.created);
      EXPECT_EQ(stream.IsOpen(), row.created == kErrSuccess);
      ASSERT_TRUE(run.cleanup_started);
      run.cleanup.join();
      EXPECT_EQ(run.cleanup_waited.load(), row.cleanup_waits);
      EXPECT_TRUE(Names().empty());
      // A file the cleanup has removed cannot be kept any more.
      stream.Close();
      EXPECT_NE(file.KeepNew(Folder() + u"ziel"), kErrSuccess);
    }
    EXPECT_TRUE(Names().empty());
    g_interleaving = &run_;
  }
}

// What the cleanup has taken stays its own: an owner that lets its file go
// meanwhile leaves the path alone, which the cleanup reads afterwards.
TEST_F(TempFileCleanupTest, OwnerLettingGoLeavesATakenPathToTheCleanup) {
  run_.cleanup_may_go_on.store(false);
  auto stream = std::make_unique<FileStream>();
  auto file = std::make_unique<TempFile>();
  ASSERT_EQ(file->Create(Folder(), *stream), kErrSuccess);
  run_.cleanup = std::thread([] { RemoveTempFilesAtEnd(); });
  run_.cleanup_took.wait(false);

  stream.reset();
  file.reset();
  FileStream other_stream;
  TempFile other;
  EXPECT_EQ(other.Create(Folder(), other_stream), kErrRequestAborted);

  run_.cleanup_may_go_on.store(true);
  run_.cleanup_may_go_on.notify_all();
  run_.cleanup.join();
  EXPECT_TRUE(Names().empty());
}

}  // namespace
}  // namespace quenda::platform

namespace quenda::platform {
namespace {

// A cleanup that runs on the very thread making a file (a signal handler
// that interrupted it) cannot wait for that file: it removes what the call
// may have made and goes on, and the process ends after it.
std::atomic<bool> g_cleaned_on_own_thread{false};
std::atomic<bool> g_own_cleanup_waited{false};

void CleanUpOnOwnThread(TempFileStep step) {
  if (step == TempFileStep::kCleanupWaits) g_own_cleanup_waited.store(true);
  if (step != TempFileStep::kCreating || g_cleaned_on_own_thread.exchange(true)) return;
  RemoveTempFilesAtEnd();
}

TEST(TempFileOwnThreadTest, ACleanupOnTheThreadMakingAFileDoesNotWaitForIt) {
  ResetTempFileRegistry();
  const fs::path folder = fs::temp_directory_path() / ("quenda-own-" + std::to_string(std::random_device()()));
  ASSERT_TRUE(fs::create_directory(folder));
  SetTempFileHook(CleanUpOnOwnThread);
  Text text = Utf8ToText(folder.string());
  for (char16_t& c : text) {
    if (c == u'/') c = u'\\';
  }
  FileStream stream;
  TempFile file;
  file.Create(text + u"\\", stream);  // would never return if the cleanup waited here
  SetTempFileHook(nullptr);
  EXPECT_TRUE(g_cleaned_on_own_thread.load());
  EXPECT_FALSE(g_own_cleanup_waited.load());
  EXPECT_TRUE(TempFileCleanupBegun());
  stream.Close();
  ResetTempFileRegistry();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace quenda::platform
