// Every way a run ends, while copies side by side stand in each state they
// can be in: the run ends, leaves no temporary file, places nothing after
// the file where it ends, and every file in the target has its line. The
// interleavings are forced by a runner that copies on the test's thread in
// an order of its own: the oldest file is held until the ending has come.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/copy_job.h"
#include "app/copy_runner.h"
#include "console/console.h"
#include "memory_file_system.h"
#include "scripted_console.h"

namespace quenda {
namespace {

using testing_support::MemoryFileSystem;
using testing_support::ScriptedConsole;

// Copies whenever the job waits, one per wait, in the order started, but
// for those held: they wait until the ending has come. When nothing but
// held copies and copies waiting for room is left, the ending is set off,
// once, and the wait ends with nothing (a tick passes: the job hears it
// then). Only the first `workers` copies started are begun before the
// ending; the others wait for room in the pool and are taken back by
// DropNotBegun.
class LatchedRunner : public CopyRunner {
 public:
  LatchedRunner(FileSystem& file_system, size_t workers, std::function<bool(const CopyTask&)> held,
                std::function<void()> ending)
      : file_system_(file_system), workers_(workers), held_(std::move(held)), ending_(std::move(ending)) {}

  size_t Capacity() const override { return 4; }
  void Start(const CopyTask& task) override { pending_.push_back({task, started_++ < workers_}); }
  std::vector<uint64_t> DropNotBegun() override {
    std::vector<uint64_t> dropped;
    std::deque<Pending> kept;
    for (const Pending& pending : pending_) {
      if (pending.begun) {
        kept.push_back(pending);
      } else {
        dropped.push_back(pending.task.id);
      }
    }
    pending_ = kept;
    return dropped;
  }
  size_t WaitForFinished(std::vector<CopyDone>& finished, size_t /*count*/, int timeout_ms) override {
    if (timeout_ms == 0) return 0;
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (!ended_ && (!it->begun || held_(it->task))) continue;
      const CopyTask task = it->task;
      pending_.erase(it);
      RunCopyTask(file_system_, task, nullptr, finished.emplace_back());
      return 1;
    }
    if (!ended_ && !pending_.empty()) {
      ended_ = true;
      ending_();
    }
    return 0;
  }

 private:
  struct Pending {
    CopyTask task;
    bool begun = false;
  };
  FileSystem& file_system_;
  size_t workers_;
  std::function<bool(const CopyTask&)> held_;
  std::function<void()> ending_;
  std::deque<Pending> pending_;
  size_t started_ = 0;
  bool ended_ = false;
};

// A console whose Escape key is pending once `pressed` is set.
class EscapeKey : public KeyInput {
 public:
  bool IsConsole() override { return true; }
  int Pending() override { return pressed && !read_ ? 1 : 0; }
  bool Read(platform::InputEvent& event) override {
    read_ = true;
    event = {platform::kKeyEventType, true, platform::kVkEscape, kKeyEscape};
    return true;
  }
  bool pressed = false;

 private:
  bool read_ = false;
};

std::atomic<bool> g_end_requested{false};
bool TestEndRequest() { return g_end_requested.load(); }

enum class Ending { kEscape, kAnswerB, kInputEnd, kReaderGone, kSignal, kException };

std::string Line(const std::string& name, const std::string& status = "OK.") {
  return "Kopiere \"\\src\\" + name + "\"..." + status + "\r\n";
}

const std::string kHeader =
    "Unterverzeichnisse: Nein\r\nKopiere Dateien \"*.*\" von Ordner \"\\src\\\" nach \"\\dst\\\"...\r\n";
const std::string kCancelled = "Es wurde durch den Benutzer abgebrochen!\r\n";

std::string Prompt(const std::string& letter) {
  return "Die Datei \"\\dst\\a.txt\" existiert bereits!\r\n"
         "(A)lle \xC3\xBC" "berschreiben, \xC3\x9C" "ber(s)chreiben, Alle u(m)benennen, (U)mbenennen,\r\n"
         "Alle i(g)norieren, (I)gnorieren, (B)eenden? " + letter + "\r\n\r\n";
}

TEST(EveryEndingTest, EndsLeavesNoTemporaryFileAndPlacesNothingAfterItsFile) {
  const std::string large(static_cast<size_t>(kLargeFileSize), 'g');
  // The situations: what stands beside the oldest file, a.txt, when the
  // run ends at it. In every one the target folder is made by the run, so
  // names are not tested before the copies.
  const struct Situation {
    const char* what;
    std::vector<std::pair<const char16_t*, std::string>> files;  // after a.txt, in walk order
    size_t workers;
    bool hold_large;  // the large file's data are under way at the ending
  } situations[] = {
      {"a later small copy staged", {{u"b.txt", "b"}}, 4, false},
      // b.txt's copy puts a file at gross.bin's name: its look finds it taken.
      {"a large copy whose name was found taken", {{u"b.txt", "b"}, {u"gross.bin", large}}, 4, false},
      {"a large copy under way", {{u"gross.bin", large}}, 4, true},
      {"a copy waiting for room in the pool", {{u"b.txt", "b"}, {u"c.txt", "c"}}, 2, false},
  };
  const struct {
    Ending ending;
    const char* what;
  } endings[] = {{Ending::kEscape, "Escape"},        {Ending::kAnswerB, "answer B"},
                 {Ending::kInputEnd, "input ended"}, {Ending::kReaderGone, "reader gone"},
                 {Ending::kSignal, "Ctrl+C"},        {Ending::kException, "exception"}};
  for (const Situation& situation : situations) {
    for (const auto& row : endings) {
      SCOPED_TRACE(std::string(situation.what) + ", " + row.what);
      const bool asks = row.ending == Ending::kAnswerB || row.ending == Ending::kInputEnd;
      MemoryFileSystem file_system;
      file_system.AddFolder(u"\\src");
      file_system.AddFile(u"\\src\\a.txt", "a");
      for (const auto& [name, data] : situation.files) file_system.AddFile(Text(u"\\src\\") + name, data);
      file_system.on_copy = [&file_system, asks](const std::string& source) {
        // Another program takes a.txt's name while it is copied, so that it
        // gets a question in its turn; b.txt's copy takes gross.bin's.
        if (source == "\\src\\a.txt" && asks) file_system.AddFile(u"\\dst\\a.txt", "fremd");
        if (source == "\\src\\b.txt") file_system.AddFile(u"\\dst\\gross.bin", "fremd");
      };
      ScriptedConsole console(row.ending == Ending::kAnswerB ? "b\n" : "");
      // The answers come from the pipe; Escape from a console of its own.
      EscapeKey keys;
      if (row.ending == Ending::kEscape) SetKeyInput(&keys);
      g_end_requested = false;
      const bool hold_large = situation.hold_large;
      LatchedRunner runner(
          file_system, situation.workers,
          [hold_large](const CopyTask& task) {
            return *task.source == u"\\src\\a.txt" || (hold_large && task.settled && *task.source == u"\\src\\gross.bin");
          },
          [&] {
            switch (row.ending) {
              case Ending::kEscape:
                keys.pressed = true;
                break;
              case Ending::kReaderGone:
                console.FailOutput();
                break;
              case Ending::kSignal:
                g_end_requested = true;
                break;
              case Ending::kException:
                throw std::runtime_error("Speicher");
              case Ending::kAnswerB:
              case Ending::kInputEnd:
                break;  // the question of a.txt ends it
            }
          });
      CopyOptions options;
      options.source_spec = u"\\src\\*.*";
      options.target_root = u"\\dst\\";
      bool thrown = false;
      {
        CopyJob job(options, file_system, runner, TestEndRequest);
        try {
          job.RunCopy();
        } catch (const std::runtime_error&) {
          thrown = true;
        }
        EXPECT_EQ(thrown, row.ending == Ending::kException);
        if (!thrown) {
          EXPECT_TRUE(job.Cancelled());
        }
      }
      EXPECT_EQ(file_system.staged_alive.load(), 0) << "temporary files left";
      if (std::string(situation.what) == "a later small copy staged") {
        // b.txt took its name ahead of a.txt; the end took it away again.
        EXPECT_NE(std::find(file_system.placed_ahead.begin(), file_system.placed_ahead.end(), "\\dst\\b.txt"),
                  file_system.placed_ahead.end());
        EXPECT_EQ(file_system.taken_back, std::vector<std::string>{"\\dst\\b.txt"});
      }
      // Nothing after a.txt is placed; a.txt is, where its copy ended the
      // run at its line, and then has its line.
      for (const auto& [name, data] : situation.files) {
        const MemoryFileSystem::Node* there = file_system.Find(Text(u"\\dst\\") + name);
        EXPECT_TRUE(there == nullptr || there->data == "fremd") << TextToUtf8(name);
      }
      const MemoryFileSystem::Node* a = file_system.Find(u"\\dst\\a.txt");
      switch (row.ending) {
        case Ending::kEscape:
        case Ending::kSignal:
          ASSERT_NE(a, nullptr);
          EXPECT_EQ(a->data, "a");
          EXPECT_EQ(console.output, kHeader + Line("a.txt") + kCancelled + "Dateien: 1, Kopiert: 1, Fehler: 0\r\n");
          break;
        case Ending::kAnswerB:
        case Ending::kInputEnd:
          ASSERT_NE(a, nullptr);
          EXPECT_EQ(a->data, "fremd");
          EXPECT_EQ(console.output, kHeader + Prompt(row.ending == Ending::kAnswerB ? "B" : "") + kCancelled +
                                        "Dateien: 1, Kopiert: 0, Fehler: 0\r\n");
          break;
        case Ending::kReaderGone:
          // The program learns of it at a.txt's line, once a.txt is placed:
          // nothing after it is.
          ASSERT_NE(a, nullptr);
          EXPECT_EQ(a->data, "a");
          EXPECT_EQ(console.output, kHeader);
          break;
        case Ending::kException:
          EXPECT_EQ(a, nullptr);
          EXPECT_EQ(console.output, kHeader);
          break;
      }
    }
  }
}

// A later new file placed ahead of an earlier one whose name is found taken
// leaves its name again before the question: the earlier one takes a
// numbered name (all renamed) as if the later one had not been copied yet,
// and the later one finds that name taken in its own turn, as one file after
// the other.
TEST(PlacedAheadTest, ALaterCopyPlacedAheadLeavesItsNameBeforeAnEarlierQuestion) {
  MemoryFileSystem file_system;
  file_system.AddFolder(u"\\src");
  file_system.AddFile(u"\\src\\a.txt", "a");
  file_system.AddFile(u"\\src\\a_2.txt", "zwei");
  file_system.on_copy = [&file_system](const std::string& source) {
    if (source == "\\src\\a.txt") file_system.AddFile(u"\\dst\\a.txt", "fremd");
  };
  // a.txt is held until a_2.txt has been copied and placed.
  LatchedRunner runner(
      file_system, 4, [](const CopyTask& task) { return *task.source == u"\\src\\a.txt"; }, [] {});
  ScriptedConsole console("m\n");
  CopyOptions options;
  options.source_spec = u"\\src\\*.*";
  options.target_root = u"\\dst\\";
  CopyJob job(options, file_system, runner, TestEndRequest);
  job.RunCopy();
  EXPECT_EQ(file_system.placed_ahead.front(), "\\dst\\a_2.txt") << "the later copy went ahead";
  EXPECT_EQ(file_system.taken_back, std::vector<std::string>{"\\dst\\a_2.txt"});
  const MemoryFileSystem::Node* renamed = file_system.Find(u"\\dst\\a_2.txt");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->data, "a") << console.output;
  EXPECT_EQ(file_system.Find(u"\\dst\\a_3.txt"), nullptr);
  // a_2.txt, copied anew, finds its name taken and takes the next number.
  const MemoryFileSystem::Node* later = file_system.Find(u"\\dst\\a_2_2.txt");
  ASSERT_NE(later, nullptr) << console.output;
  EXPECT_EQ(later->data, "zwei");
  EXPECT_EQ(file_system.staged_alive.load(), 0);
}

// The counts of a run ended while lines of folders wait behind the oldest
// file: a folder's line is no file, so what the ending drops of them takes
// nothing from the files found, and what it keeps counts once.
TEST(EveryEndingTest, TheFilesFoundAreTheFilesWhoseLinesAreDueWhateverFolderLinesWaitBehind) {
  const struct {
    const char* what;
    std::function<void(MemoryFileSystem&)> folders;  // below \src, after a.txt and b.txt
  } situations[] = {
      {"a folder that cannot be read",
       [](MemoryFileSystem& fs) {
         fs.AddFolder(u"\\src\\zu");
         fs.AddFile(u"\\src\\zu\\c.txt", "c");
         fs.RefuseListing(u"\\src\\zu");
       }},
      {"a link that leads round", [](MemoryFileSystem& fs) { fs.AddLink(u"\\src\\rund", u"\\src"); }},
      {"two of both",
       [](MemoryFileSystem& fs) {
         fs.AddFolder(u"\\src\\zu");
         fs.RefuseListing(u"\\src\\zu");
         fs.AddLink(u"\\src\\rund", u"\\src");
         fs.AddFolder(u"\\src\\zu2");
         fs.RefuseListing(u"\\src\\zu2");
         fs.AddLink(u"\\src\\rund2", u"\\src");
       }},
  };
  for (const auto& situation : situations) {
    for (const Ending ending : {Ending::kEscape, Ending::kSignal}) {
      SCOPED_TRACE(std::string(situation.what) + (ending == Ending::kEscape ? ", Escape" : ", Ctrl+C"));
      MemoryFileSystem file_system;
      file_system.AddFolder(u"\\src");
      file_system.AddFile(u"\\src\\a.txt", "a");
      file_system.AddFile(u"\\src\\b.txt", "b");
      situation.folders(file_system);
      ScriptedConsole console("");
      EscapeKey keys;
      if (ending == Ending::kEscape) SetKeyInput(&keys);
      g_end_requested = false;
      // a.txt is held until the walk is over and every line waits behind it.
      LatchedRunner runner(
          file_system, 4, [](const CopyTask& task) { return *task.source == u"\\src\\a.txt"; },
          [&] {
            if (ending == Ending::kEscape) keys.pressed = true;
            if (ending == Ending::kSignal) g_end_requested = true;
          });
      CopyOptions options;
      options.source_spec = u"\\src\\*.*";
      options.target_root = u"\\dst\\";
      options.recurse = true;
      CopyJob job(options, file_system, runner, TestEndRequest);
      job.RunCopy();
      EXPECT_TRUE(job.Cancelled());
      EXPECT_EQ(console.output, "Unterverzeichnisse: Ja\r\n"
                                "Kopiere Dateien \"*.*\" von Ordner \"\\src\\\" nach \"\\dst\\\"...\r\n" +
                                    Line("a.txt") + kCancelled + "Dateien: 1, Kopiert: 1, Fehler: 0\r\n");
      EXPECT_EQ(job.Totals().found, 1);
      EXPECT_EQ(file_system.staged_alive.load(), 0);
    }
  }
  g_end_requested = false;
}

}  // namespace
}  // namespace quenda
