// The copy job on a file system in memory: collisions settled by policy and
// answers, numbered names, equal paths, the walk and its loop guard, folders
// that cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/collision.h"
#include "app/copy_job.h"
#include "app/copy_runner.h"
#include "console/console.h"
#include "memory_file_system.h"
#include "platform/threads.h"
#include "scripted_console.h"

namespace quenda {
namespace {

using testing_support::MemoryFileSystem;
using Action = Settlement::Action;
using Kind = FileSystem::Kind;

using testing_support::ScriptedConsole;

// The question as the console shows it; `letters` is what the program echoes after it, empty when
// no answer came. The literals are cut after \xBC and \x9C because the next letter, b, is a hex
// digit and would be read as part of the escape. A change of the wording in the program has to be
// made here to the byte.
std::string Prompt(const std::string& path, const std::string& letters) {
  return "Die Datei \"" + path + "\" existiert bereits!\r\n"
         "(A)lle \xC3\xBC" "berschreiben, \xC3\x9C" "ber(s)chreiben, Alle u(m)benennen, (U)mbenennen,\r\n"
         "Alle i(g)norieren, (I)gnorieren, (B)eenden? " + letters + "\r\n";
}

TEST(SettleCollisionTest, PoliciesAndAnswers) {
  const std::string ask = Prompt("\\dst\\a.txt", "");
  const struct Row {
    const char* what;
    CollisionPolicy policy;
    std::vector<const char16_t*> existing;  // files in \dst besides a.txt
    std::string answers;
    Action action;
    Text target;  // the name the copy goes to
    Kind target_kind;
    CollisionPolicy policy_after;
    std::string output;
  } rows[] = {
      {"overwrite", CollisionPolicy::kOverwrite, {}, "", Action::kCopy, u"\\dst\\a.txt", Kind::kFile,
       CollisionPolicy::kOverwrite, ""},
      {"ignore", CollisionPolicy::kIgnore, {}, "", Action::kSkip, u"\\dst\\a.txt", Kind::kFile,
       CollisionPolicy::kIgnore, ""},
      {"rename past taken names", CollisionPolicy::kRename, {u"a_2.txt"}, "", Action::kCopy, u"\\dst\\a_3.txt",
       Kind::kNone, CollisionPolicy::kRename, ""},
      {"answer A holds for the run", CollisionPolicy::kAsk, {}, "a\n", Action::kCopy, u"\\dst\\a.txt", Kind::kFile,
       CollisionPolicy::kOverwrite, Prompt("\\dst\\a.txt", "A")},
      {"answer S for this file", CollisionPolicy::kAsk, {}, "s\n", Action::kCopy, u"\\dst\\a.txt", Kind::kFile,
       CollisionPolicy::kAsk, Prompt("\\dst\\a.txt", "S")},
      {"answer M numbers this and later names", CollisionPolicy::kAsk, {}, "m\n", Action::kCopy, u"\\dst\\a_2.txt",
       Kind::kNone, CollisionPolicy::kRename, Prompt("\\dst\\a.txt", "M")},
      {"answer U with a free name", CollisionPolicy::kAsk, {}, "u\nneu.txt\n", Action::kCopy, u"\\dst\\neu.txt",
       Kind::kNone, CollisionPolicy::kAsk, Prompt("\\dst\\a.txt", "U") + "Neue Zieldatei: neu.txt\r\n"},
      // A name that cannot be taken as typed is never changed without a word:
      // it is refused with its reason, and the question comes again.
      {"answer U with a folder part asks again", CollisionPolicy::kAsk, {}, "u\nx\\neu.txt\ni\n", Action::kSkip,
       u"\\dst\\a.txt", Kind::kFile, CollisionPolicy::kAsk,
       Prompt("\\dst\\a.txt", "U") + "Neue Zieldatei: x\\neu.txt\r\n"
       "Der Name \"x\\neu.txt\" enth\xC3\xA4lt einen Ordner, angegeben werden darf nur ein Dateiname!\r\n" +
           Prompt("\\dst\\a.txt", "I")},
      {"answer U with a way out of the folder asks again", CollisionPolicy::kAsk, {}, "u\n../raus.txt\ni\n",
       Action::kSkip, u"\\dst\\a.txt", Kind::kFile, CollisionPolicy::kAsk,
       Prompt("\\dst\\a.txt", "U") + "Neue Zieldatei: ../raus.txt\r\n"
       "Der Name \"..\\raus.txt\" enth\xC3\xA4lt einen Ordner, angegeben werden darf nur ein Dateiname!\r\n" +
           Prompt("\\dst\\a.txt", "I")},
      {"answer U with a drive asks again", CollisionPolicy::kAsk, {}, "u\nD:\\abs.txt\ni\n", Action::kSkip,
       u"\\dst\\a.txt", Kind::kFile, CollisionPolicy::kAsk,
       Prompt("\\dst\\a.txt", "U") + "Neue Zieldatei: D:\\abs.txt\r\n"
       "Der Name \"D:\\abs.txt\" enth\xC3\xA4lt ein Laufwerk, angegeben werden darf nur ein Dateiname!\r\n" +
           Prompt("\\dst\\a.txt", "I")},
      {"answer U with wildcards asks again", CollisionPolicy::kAsk, {}, "u\n*.txt\nu\na?.txt\ni\n", Action::kSkip,
       u"\\dst\\a.txt", Kind::kFile, CollisionPolicy::kAsk,
       Prompt("\\dst\\a.txt", "U") + "Neue Zieldatei: *.txt\r\n"
       "Der Name \"*.txt\" enth\xC3\xA4lt Platzhalter (* oder ?), angegeben werden darf nur ein Dateiname!\r\n" +
           Prompt("\\dst\\a.txt", "U") + "Neue Zieldatei: a?.txt\r\n"
       "Der Name \"a?.txt\" enth\xC3\xA4lt Platzhalter (* oder ?), angegeben werden darf nur ein Dateiname!\r\n" +
           Prompt("\\dst\\a.txt", "I")},
      {"answer U with a name too long asks again", CollisionPolicy::kAsk, {}, "u\n" + std::string(256, 'n') + "\ni\n",
       Action::kSkip, u"\\dst\\a.txt", Kind::kFile, CollisionPolicy::kAsk,
       Prompt("\\dst\\a.txt", "U") + "Neue Zieldatei: " + std::string(256, 'n') + "\r\n" +
           "Der Name ist zu lang f\xC3\xBCr das Ziel (256 Zeichen, h\xC3\xB6" "chstens 255)!\r\n" +
           Prompt("\\dst\\a.txt", "I")},
      {"answer U with a name of 255 units is taken", CollisionPolicy::kAsk, {}, "u\n" + std::string(255, 'n') + "\n",
       Action::kCopy, u"\\dst\\" + Text(255, u'n'), Kind::kNone, CollisionPolicy::kAsk,
       Prompt("\\dst\\a.txt", "U") + "Neue Zieldatei: " + std::string(255, 'n') + "\r\n"},
      {"answer U with a taken name asks again", CollisionPolicy::kAsk, {u"b.txt"}, "u\nb.txt\ni\n", Action::kSkip,
       u"\\dst\\b.txt", Kind::kFile, CollisionPolicy::kAsk,
       Prompt("\\dst\\a.txt", "U") + "Neue Zieldatei: b.txt\r\n" + Prompt("\\dst\\b.txt", "I")},
      {"answer U with an empty name", CollisionPolicy::kAsk, {}, "u\n  \ni\n", Action::kSkip, u"\\dst\\a.txt",
       Kind::kFile, CollisionPolicy::kAsk,
       Prompt("\\dst\\a.txt", "U") + "Neue Zieldatei:   \r\nDie Eingabe \"\" konnte nicht erkannt werden!\r\n" +
           Prompt("\\dst\\a.txt", "I")},
      {"answer G holds for the run", CollisionPolicy::kAsk, {}, "g\n", Action::kSkip, u"\\dst\\a.txt", Kind::kFile,
       CollisionPolicy::kIgnore, Prompt("\\dst\\a.txt", "G")},
      {"answer I for this file", CollisionPolicy::kAsk, {}, "i\n", Action::kSkip, u"\\dst\\a.txt", Kind::kFile,
       CollisionPolicy::kAsk, Prompt("\\dst\\a.txt", "I")},
      {"answer B", CollisionPolicy::kAsk, {}, "b\n", Action::kCancel, u"\\dst\\a.txt", Kind::kFile,
       CollisionPolicy::kAsk, Prompt("\\dst\\a.txt", "B")},
      {"end of the answers is Escape", CollisionPolicy::kAsk, {}, "", Action::kCancel, u"\\dst\\a.txt", Kind::kFile,
       CollisionPolicy::kAsk, ask},
      {"letters outside the field are not taken", CollisionPolicy::kAsk, {}, "xq1s\n", Action::kCopy,
       u"\\dst\\a.txt", Kind::kFile, CollisionPolicy::kAsk, Prompt("\\dst\\a.txt", "S")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryFileSystem file_system;
    file_system.AddFolder(u"\\dst");
    file_system.AddFile(u"\\dst\\a.txt", "alt");
    for (const char16_t* name : row.existing) file_system.AddFile(Text(u"\\dst\\") + name);
    ScriptedConsole console(row.answers);
    Text target = u"\\dst\\a.txt";
    CollisionPolicy policy = row.policy;
    const Settlement settled = SettleCollision(file_system, target, policy);
    EXPECT_EQ(settled.action, row.action);
    EXPECT_EQ(TextToUtf8(target), TextToUtf8(row.target));
    if (row.action == Action::kCopy) {
      EXPECT_EQ(settled.target_kind, row.target_kind);
    }
    EXPECT_EQ(policy, row.policy_after);
    EXPECT_EQ(console.output, row.output);
  }
}

// A folder at the target's name is reported as kFolder together with kCopy, so the failure shows
// up at the copy and not as a question. FailureReasonTest follows the same case to its end, where
// the line fails with "Ist ein Ordner".
TEST(SettleCollisionTest, FolderOfTheTargetsNameIsNoCollision) {
  // No prompt: the copy goes ahead and fails at the folder.
  MemoryFileSystem file_system;
  file_system.AddFolder(u"\\dst\\a.txt");
  file_system.AddFile(u"\\dst\\b.txt");
  file_system.AddFolder(u"\\dst\\b_2.txt");
  // The two policies that would treat a file differently from a plain copy: kAsk would put a
  // question, kIgnore would skip. With a folder at the name neither may happen.
  for (CollisionPolicy policy : {CollisionPolicy::kAsk, CollisionPolicy::kIgnore}) {
    ScriptedConsole console("");
    Text target = u"\\dst\\a.txt";
    const Settlement settled = SettleCollision(file_system, target, policy);
    EXPECT_EQ(settled.action, Action::kCopy);
    EXPECT_EQ(settled.target_kind, Kind::kFolder);
    EXPECT_EQ(console.output, "");
  }
  // A numbered name that a folder bears is taken as the copy's name.
  ScriptedConsole console("");
  Text target = u"\\dst\\b.txt";
  CollisionPolicy policy = CollisionPolicy::kRename;
  const Settlement settled = SettleCollision(file_system, target, policy);
  // Numbering steps over files only. A file at b_2.txt would have led to b_3.txt, as in the rename
  // row of the test above; the folder there ends the search, and its kind is handed on to the
  // copy.
  EXPECT_EQ(TextToUtf8(target), "\\dst\\b_2.txt");
  EXPECT_EQ(settled.target_kind, Kind::kFolder);
}

// The rule the rows pin down: a source newer by at least one step is copied; when the times are
// less than a step apart, a different size means a copy and the same size means unchanged; a
// source that is clearly older stays unchanged whatever its size. A missing target is copied. The
// step must come from the file system and not be guessed from how round a time looks.
TEST(SettleCollisionTest, OnlyNewerReplacesToTheStepOfTheTargetsFileSystem) {
  // Half a second in nanoseconds, the second part of an ExactTime; the first part is whole
  // seconds.
  constexpr int32_t kHalf = 500000000;
  // The step each file system keeps its times to, in nanoseconds.
  constexpr int64_t kExt4 = 1;
  // With a target at 123456700 ns, a source at 123456789 is 89 ns later and counts as the same
  // time; one at 123456800 is a full 100 ns later and is copied.
  constexpr int64_t kNtfs = 100;
  // Ten milliseconds. From a target at 120000000 ns, 129999999 is one nanosecond short of a step
  // and unchanged, 130000000 is exactly one step and is copied.
  constexpr int64_t kExfat = 10000000;
  // Two seconds. A source at 1001.9 s against a target at 1000 s is within the step, one at 1002 s
  // is not. The boundary itself counts as newer.
  constexpr int64_t kFat = 2000000000;
  const struct Row {
    const char* what;
    int64_t step;
    // Seconds may be negative and far apart. In the row "centuries newer" the two times differ by
    // 2^41 seconds, about 2.2e21 nanoseconds, while an int64_t ends near 9.2e18: a comparison that
    // turned the whole difference into nanoseconds would overflow.
    platform::ExactTime source_time;
    // Only its length counts here. The target holds "alt", three bytes, so "neu" has the same size
    // and "neuer", with five, another one.
    std::string source_data;
    // When false no target file is made and target_time is not used.
    bool target_exists;
    platform::ExactTime target_time;
    Action action;
  } rows[] = {
      {"older", kExt4, {1000, kHalf}, "neu", true, {2000, kHalf}, Action::kUnchanged},
      {"older with another size", kExt4, {1000, kHalf}, "neuer", true, {2000, kHalf}, Action::kUnchanged},
      {"newer", kExt4, {2000, kHalf}, "neu", true, {1000, kHalf}, Action::kCopy},
      {"newer by one nanosecond", kExt4, {1000, 2}, "neu", true, {1000, 1}, Action::kCopy},
      {"same time, other size", kExt4, {1000, kHalf}, "neuer", true, {1000, kHalf}, Action::kCopy},
      {"same time, same size", kExt4, {1000, kHalf}, "neu", true, {1000, kHalf}, Action::kUnchanged},
      // A whole second on a file system that keeps nanoseconds is no sign of
      // FAT: a change a moment later is a change.
      {"ext4: 1.5 s after a target on a whole second", kExt4, {1000000001, kHalf}, "neu", true, {1000000000, 0},
       Action::kCopy},
      {"ext4: 1 ns after a target on an even second", kExt4, {1000, 1}, "neu", true, {1000, 0}, Action::kCopy},
      {"FAT: within two seconds of the target", kFat, {1001, 900000000}, "neu", true, {1000, 0},
       Action::kUnchanged},
      {"FAT: a target rounded up", kFat, {999, 100000000}, "neu", true, {1000, 0}, Action::kUnchanged},
      {"FAT: within two seconds, other size", kFat, {1001, 0}, "neuer", true, {1000, 0}, Action::kCopy},
      {"FAT: two seconds after the target", kFat, {1002, 0}, "neu", true, {1000, 0}, Action::kCopy},
      {"FAT: older by almost two seconds", kFat, {998, 100000000}, "neu", true, {1000, 0}, Action::kUnchanged},
      {"NTFS: within 100 ns of the target", kNtfs, {1000, 123456789}, "neu", true, {1000, 123456700},
       Action::kUnchanged},
      {"NTFS: 100 ns after the target", kNtfs, {1000, 123456800}, "neu", true, {1000, 123456700}, Action::kCopy},
      {"NTFS: a microsecond after a target on a whole second", kNtfs, {1001, 1000}, "neu", true, {1001, 0},
       Action::kCopy},
      {"exFAT: within 10 ms of the target", kExfat, {1000, 129999999}, "neu", true, {1000, 120000000},
       Action::kUnchanged},
      {"exFAT: 10 ms after the target", kExfat, {1000, 130000000}, "neu", true, {1000, 120000000}, Action::kCopy},
      {"centuries newer", kFat, {int64_t{1} << 40, 0}, "neu", true, {-(int64_t{1} << 40), 0}, Action::kCopy},
      {"missing target", kFat, {1000, 0}, "neu", false, {}, Action::kCopy},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryFileSystem file_system;
    // Source and target lie on the same file system in memory, so this one step holds for both of
    // them.
    file_system.SetTimeStep(row.step);
    file_system.AddFolder(u"\\src");
    file_system.AddFolder(u"\\dst");
    file_system.AddFile(u"\\src\\a.txt", row.source_data);
    file_system.SetTime(u"\\src\\a.txt", row.source_time);
    if (row.target_exists) {
      file_system.AddFile(u"\\dst\\a.txt", "alt");
      // Set after AddFile, since the time belongs to the file that call has just made.
      file_system.SetTime(u"\\dst\\a.txt", row.target_time);
    }
    // No answers: were a question put after all, it would end as kCancel and leave its text in the
    // output, and both checks below would fail.
    ScriptedConsole console("");
    Text target = u"\\dst\\a.txt";
    CollisionPolicy policy = CollisionPolicy::kNewer;
    // The source's path is passed because kNewer has to look up its time and size; the calls for
    // the other policies do without it.
    const Settlement settled =
        SettleCollision(file_system, target, policy, NoReservedNames(), /*may_ask=*/true, u"\\src\\a.txt");
    EXPECT_EQ(settled.action, row.action);
    EXPECT_EQ(TextToUtf8(target), "\\dst\\a.txt");
    // kNewer decides for one file at a time and must still be in force for the next.
    EXPECT_EQ(policy, CollisionPolicy::kNewer);
    EXPECT_EQ(console.output, "");  // never a question
  }
}

// The number goes before the last dot of the last path component, or at the end when that
// component has no dot: archiv.tar.gz becomes archiv.tar_2.gz, and the dot in the folder v1.0 does
// not count. A leading dot is treated like any other, so .profil becomes _2.profil. A colon is an
// ordinary character of the name.
TEST(MakeUniqueNameTest, NumbersBeforeTheExtension) {
  const struct {
    const char16_t* name;
    std::vector<const char16_t*> taken;
    const char16_t* expected;
  } rows[] = {
      {u"a.txt", {}, u"a_2.txt"},
      {u"a.txt", {u"a_2.txt", u"a_3.txt"}, u"a_4.txt"},
      {u"archiv.tar.gz", {}, u"archiv.tar_2.gz"},
      {u"LIESMICH", {}, u"LIESMICH_2"},
      {u".profil", {}, u"_2.profil"},
      {u"12:30 Termin.txt", {}, u"12:30 Termin_2.txt"},
      {u"v1.0\\LIESMICH", {}, u"v1.0\\LIESMICH_2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(TextToUtf8(row.name));
    MemoryFileSystem file_system;
    file_system.AddFolder(u"\\dst\\v1.0");
    // The name itself is not created: MakeUniqueName does not test whether it is free but starts
    // with _2 right away. The caller decides that a number is needed.
    for (const char16_t* taken : row.taken) file_system.AddFile(Text(u"\\dst\\") + taken);
    Text target = Text(u"\\dst\\") + row.name;
    // The result tells what stands at the name found, here nothing; the name is written back into
    // `target`.
    EXPECT_EQ(MakeUniqueName(file_system, target), Kind::kNone);
    EXPECT_EQ(TextToUtf8(target), TextToUtf8(Text(u"\\dst\\") + row.expected));
  }
}

// Copies on the test's own thread when the job waits for one, in an order of
// the test's choice: the oldest copy first, or the newest.
class ScriptedRunner : public CopyRunner {
 public:
  ScriptedRunner(FileSystem& file_system, size_t capacity, bool newest_first = false)
      : file_system_(file_system), capacity_(capacity), newest_first_(newest_first) {}
  size_t Capacity() const override { return capacity_; }
  size_t HeldAtMost() const override { return held_at_most; }
  void Start(const CopyTask& task) override {
    under_way_.push_back(task);
    most_under_way = std::max(most_under_way, under_way_.size());
  }
  // Nothing waits here: every copy handed over counts as begun.
  std::vector<uint64_t> DropNotBegun() override { return {}; }
  size_t WaitForFinished(std::vector<CopyDone>& finished, size_t /*count*/, int timeout_ms) override {
    // Copies end only when the job waits for them.
    if (timeout_ms == 0 || under_way_.empty()) return 0;
    const CopyTask task = newest_first_ ? under_way_.back() : under_way_.front();
    if (newest_first_) {
      under_way_.pop_back();
    } else {
      under_way_.pop_front();
    }
    RunCopyTask(file_system_, task, nullptr, finished.emplace_back());
    return 1;
  }
  size_t most_under_way = 0;
  // What the process's open files leave room for.
  size_t held_at_most = kNoOpenFileBound;

 private:
  FileSystem& file_system_;
  size_t capacity_;
  bool newest_first_;
  std::deque<CopyTask> under_way_;
};

// No request from outside to end the run.
bool NoEndRequest() { return false; }

// A whole run on the file system in memory, answers piped in.
struct RunResult {
  // Copied out of the job and the console before both go out of scope at the end of RunJob.
  RunTotals totals;
  bool cancelled = false;
  // What went to standard output, byte for byte; reasons for failures go to `errors` instead, so
  // scripts that read the output see an unchanged form.
  std::string output;
  std::string errors;
};

RunResult RunJob(MemoryFileSystem& file_system, const Text& source_spec, const Text& target_root, bool recurse,
                 std::string answers = "", CopyRunner* runner = nullptr,
                 CollisionPolicy policy = CollisionPolicy::kAsk, bool keyboard = false,
                 bool console_output = false, bool target_made = false) {
  ScriptedConsole console(std::move(answers), keyboard);
  ConsoleState.Redirected = !console_output;
  CopyOptions options;
  options.source_spec = source_spec;
  options.target_root = target_root;
  options.target_made = target_made;
  options.recurse = recurse;
  options.collision = policy;
  ScriptedRunner one_at_a_time(file_system, 1);
  CopyJob job(options, file_system, runner != nullptr ? *runner : one_at_a_time, NoEndRequest);
  job.RunCopy();
  return RunResult{job.Totals(), job.Cancelled(), console.output, console.errors};
}

// A folder copied onto itself must do nothing: no file is found, let alone copied. Whether two
// paths are the same folder is for the file system to say, by its letter case rule and by what a
// link leads to, and not for a comparison of the texts.
TEST(CopyJobTest, EqualPathsByTheFileSystemsRule) {
  const struct {
    const char* what;
    bool case_free;
    const char16_t* target_root;
    bool recurse;
    // Either both files of \in or none. The totals for found and copied and the list of copies
    // really made are all held against this one number.
    int32_t found;
  } rows[] = {
      {"exact rule: another letter case is another folder", false, u"\\IN\\", false, 2},
      {"case-free rule: the same folder", true, u"\\IN\\", false, 0},
      {"case-free rule, walking: the target is not walked", true, u"\\IN\\", true, 0},
      {"the same folder by its text", false, u"\\in\\", false, 0},
      {"the same folder through a link", false, u"\\link\\", false, 0},
      {"the same folder through a link, walking", false, u"\\link\\", true, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryFileSystem file_system(row.case_free);
    file_system.AddFolder(u"\\in");
    file_system.AddFile(u"\\in\\a.txt");
    file_system.AddFile(u"\\in\\b.txt");
    // Under the exact rule \IN is a second folder, which has to exist beside \in. Under the
    // case-free rule that path already means \in, so nothing is added.
    if (!row.case_free) file_system.AddFolder(u"\\IN");
    file_system.AddLink(u"\\link", u"\\in");
    const RunResult run = RunJob(file_system, u"\\in\\*.*", row.target_root, row.recurse);
    EXPECT_EQ(run.totals.found, row.found);
    EXPECT_EQ(run.totals.copied, row.found);
    EXPECT_EQ(file_system.copies.size(), static_cast<size_t>(row.found));
  }
}

// Besides the order this guards against two endless walks: a link back to an ancestor, and a
// target inside the source, whose fresh copies would be found and copied again. Both are also
// reached under another path, so comparing names would not be enough.
TEST(CopyJobTest, WalkIsDepthFirstAndStopsAtLoopsAndTheTarget) {
  MemoryFileSystem file_system;
  file_system.AddFolder(u"\\src");
  file_system.AddFile(u"\\src\\a.txt");
  file_system.AddFolder(u"\\src\\sub");
  file_system.AddFile(u"\\src\\sub\\b.txt");
  file_system.AddLink(u"\\src\\sub\\zurueck", u"\\src");  // back to an ancestor
  file_system.AddFolder(u"\\src\\sub\\tief");
  file_system.AddFile(u"\\src\\sub\\tief\\c.txt");
  file_system.AddFolder(u"\\src\\ziel");  // the target, inside the source
  file_system.AddLink(u"\\src\\zum-ziel", u"\\src\\ziel");  // the target under another path
  file_system.AddFolder(u"\\src\\z");
  file_system.AddFile(u"\\src\\z\\d.txt");
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\src\\ziel\\", true);
  // The order is compared as well. A folder's own files come first, then each subfolder with all
  // that is below it, so c.txt in sub\tief is copied before d.txt in z.
  EXPECT_EQ(file_system.copies, (std::vector<std::string>{
                                    "\\src\\a.txt -> \\src\\ziel\\a.txt",
                                    "\\src\\sub\\b.txt -> \\src\\ziel\\sub\\b.txt",
                                    "\\src\\sub\\tief\\c.txt -> \\src\\ziel\\sub\\tief\\c.txt",
                                    "\\src\\z\\d.txt -> \\src\\ziel\\z\\d.txt",
                                }));
  EXPECT_EQ(run.totals.found, 4);
  EXPECT_EQ(run.totals.copied, 4);
  // Every visited folder is made, empty ones included; none for the loops.
  EXPECT_TRUE(file_system.Exists(u"\\src\\ziel\\sub\\tief"));
  // A walk that followed the link would have made this folder before noticing the loop; the test
  // for a loop therefore has to come before the target folder is made.
  EXPECT_FALSE(file_system.Exists(u"\\src\\ziel\\sub\\zurueck"));
  EXPECT_FALSE(file_system.Exists(u"\\src\\ziel\\zum-ziel"));
  // The target copied into itself would show up here.
  EXPECT_FALSE(file_system.Exists(u"\\src\\ziel\\ziel"));
}

TEST(CopyJobTest, FolderThatCannotBeMade) {
  const std::string message =
      "Der Ordner \"\\dst\\sub\\\" konnte nicht erstellt werden, (Taste)...\r\n";
  const struct {
    const char* what;
    std::string key;
    bool keyboard;
    bool console_output;
    bool cancelled;
    std::vector<std::string> copies;
  } rows[] = {
      {"any key goes on with the next folder", "x", true, true, false,
       {"\\src\\a.txt -> \\dst\\a.txt", "\\src\\z\\c.txt -> \\dst\\z\\c.txt"}},
      {"Escape ends the run", "\x1b", true, true, true, {"\\src\\a.txt -> \\dst\\a.txt"}},
      {"a console that is gone ends the run", "", true, true, true, {"\\src\\a.txt -> \\dst\\a.txt"}},
      {"with no keyboard the run goes on by itself", "", false, true, false,
       {"\\src\\a.txt -> \\dst\\a.txt", "\\src\\z\\c.txt -> \\dst\\z\\c.txt"}},
      // A batch file's "> log": the keyboard is there, but nobody sees the
      // message; Escape typed ahead is not taken for an answer.
      {"with the output into a file the run goes on by itself", "\x1b", true, false, false,
       {"\\src\\a.txt -> \\dst\\a.txt", "\\src\\z\\c.txt -> \\dst\\z\\c.txt"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryFileSystem file_system;
    file_system.AddFolder(u"\\src");
    file_system.AddFile(u"\\src\\a.txt");
    file_system.AddFolder(u"\\src\\sub");
    file_system.AddFile(u"\\src\\sub\\b.txt");
    file_system.AddFolder(u"\\src\\z");
    file_system.AddFile(u"\\src\\z\\c.txt");
    file_system.AddFolder(u"\\dst");
    file_system.RefuseFolder(u"\\dst\\sub");
    const RunResult run =
        RunJob(file_system, u"\\src\\*.*", u"\\dst\\", true, row.key, nullptr, CollisionPolicy::kAsk, row.keyboard,
               row.console_output);
    EXPECT_EQ(file_system.copies, row.copies);
    EXPECT_EQ(run.cancelled, row.cancelled);
    // The folder counts as one error; its files are neither found nor tried.
    EXPECT_EQ(run.totals.errors, 1);
    EXPECT_EQ(run.totals.found, static_cast<int32_t>(row.copies.size()));
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
  }
}

// -- copies side by side ---------------------------------------------------------

std::string Line(const std::string& source, const std::string& status = "OK.") {
  // "OK." stands for a copy that carried everything. A copy that failed and one that is in place
  // without its time or attributes both end in "Fehler!"; only the totals and standard error tell
  // them apart.
  return "Kopiere \"" + source + "\"..." + status + "\r\n";
}

const std::string kHeader =
    "Unterverzeichnisse: Nein\r\nKopiere Dateien \"*.*\" von Ordner \"\\src\\\" nach \"\\dst\\\"...\r\n";

// Each file holds its own name as its data, so a test can tell a copied file from one with "alt"
// or "fremd" in it. \dst exists beforehand, so the job tests names there before it starts a copy;
// TreeForNewTarget below is for the other case.
MemoryFileSystem& FlatTree(MemoryFileSystem& file_system, std::vector<const char16_t*> names) {
  file_system.AddFolder(u"\\src");
  file_system.AddFolder(u"\\dst");
  for (const char16_t* name : names) file_system.AddFile(Text(u"\\src\\") + name, TextToUtf8(name));
  return file_system;
}

TEST(CopiesSideBySideTest, LinesInWalkOrderWhateverOrderTheCopiesEnd) {
  MemoryFileSystem file_system;
  FlatTree(file_system, {u"a.txt", u"b.txt", u"c.txt", u"d.txt"});
  // Room for three with four files, so d.txt can only start once a copy has ended. The line of
  // c.txt, the first to end, has to be kept back until those of a.txt and b.txt are out.
  ScriptedRunner runner(file_system, 3, /*newest_first=*/true);
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", &runner);
  EXPECT_EQ(run.output, kHeader + Line("\\src\\a.txt") + Line("\\src\\b.txt") + Line("\\src\\c.txt") +
                            Line("\\src\\d.txt") + "Dateien: 4, Kopiert: 4, Fehler: 0\r\n");
  EXPECT_EQ(runner.most_under_way, 3u);
  // The newest copy ended first.
  EXPECT_EQ(file_system.copies.front(), "\\src\\c.txt -> \\dst\\c.txt");
}

TEST(CopiesSideBySideTest, OnlyNewerGivesLinesOnlyToTheFilesItCopies) {
  // a is newer than its target, b older, c missing, d the same: copies end
  // newest first, lines stay in walk order, and b and d have none.
  MemoryFileSystem file_system;
  FlatTree(file_system, {u"a.txt", u"b.txt", u"c.txt", u"d.txt"});
  const struct {
    const char16_t* name;
    platform::ExactTime source;
    platform::ExactTime target;
  } existing[] = {{u"a.txt", {3000, 7}, {1000, 7}}, {u"b.txt", {1000, 7}, {3000, 7}}, {u"d.txt", {2000, 7}, {2000, 7}}};
  // Source and target get the same data, so the sizes are equal and the times alone decide. c.txt
  // is left out of the list and so has no target.
  for (const auto& file : existing) {
    file_system.SetTime(Text(u"\\src\\") + file.name, file.source);
    file_system.AddFile(Text(u"\\dst\\") + file.name, TextToUtf8(file.name));
    file_system.SetTime(Text(u"\\dst\\") + file.name, file.target);
  }
  ScriptedRunner runner(file_system, 3, /*newest_first=*/true);
  const RunResult run =
      RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", &runner, CollisionPolicy::kNewer);
  // Unchanged files still count as found: four files, two copies, and no error for the two passed
  // over.
  EXPECT_EQ(run.output, kHeader + Line("\\src\\a.txt") + Line("\\src\\c.txt") + "Dateien: 4, Kopiert: 2, Fehler: 0\r\n");
  // b and d never reached the runner. a and c were under way together, and the newest, c, was run
  // first.
  EXPECT_EQ(file_system.copies, (std::vector<std::string>{"\\src\\c.txt -> \\dst\\c.txt", "\\src\\a.txt -> \\dst\\a.txt"}));
  // The copy took over the source's time. The target of b.txt, below, still has its own 3000
  // seconds and not the 1000 of its source.
  EXPECT_EQ(file_system.Find(u"\\dst\\a.txt")->time, (platform::ExactTime{3000, 7}));
  EXPECT_EQ(file_system.Find(u"\\dst\\b.txt")->time, (platform::ExactTime{3000, 7}));
}

// A tree whose folders have odd modes (in the attribute word's high half)
// and old times: \src\fest takes no file while it has its own mode.
MemoryFileSystem& FolderTree(MemoryFileSystem& file_system) {
  const struct {
    const char16_t* path;
    uint32_t mode;
    platform::ExactTime time;
  } folders[] = {{u"\\src", 0755, {1000, 1}}, {u"\\src\\fest", 0555, {1100, 2}},
                 {u"\\src\\fest\\tief", 0311, {1200, 3}}, {u"\\src\\fest\\leer", 0644, {1300, 4}}};
  for (const auto& folder : folders) {
    // The mode is shifted above the 16 bits of the attributes: 0555 is 0x16D, which gives
    // 0x016D0000, joined with the directory bit.
    file_system.AddFolder(folder.path, platform::kAttrDirectory | (folder.mode << 16));
    file_system.SetTime(folder.path, folder.time);
  }
  for (const char16_t* file : {u"\\src\\a.txt", u"\\src\\fest\\b.txt", u"\\src\\fest\\tief\\c.txt"}) {
    file_system.AddFile(file, "x");
  }
  file_system.AddFolder(u"\\dst");
  return file_system;
}

const std::string kTreeHeader =
    "Unterverzeichnisse: Ja\r\nKopiere Dateien \"*.*\" von Ordner \"\\src\\\" nach \"\\dst\\\"...\r\n";

// The folders below \dst have the attributes and times of those below \src.
void ExpectFoldersLikeTheirSources(MemoryFileSystem& file_system, std::initializer_list<const char16_t*> folders) {
  // The names are what follows \src and \dst, so an empty one stands for the two top folders
  // themselves.
  for (const char16_t* folder : folders) {
    SCOPED_TRACE(TextToUtf8(folder));
    // The source must exist, since the result of Find is used without a test. The target is
    // tested, as a missing one is a possible outcome of the run.
    const MemoryFileSystem::Node source = *file_system.Find(Text(u"\\src") + folder);
    const MemoryFileSystem::Node* target = file_system.Find(Text(u"\\dst") + folder);
    // An ASSERT in a helper leaves only the helper: the remaining folders go unchecked, but the
    // test itself runs on.
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->attributes, source.attributes);
    EXPECT_EQ(target->time, source.time);
  }
}

TEST(FolderEndTest, FoldersGetTheirTimeAndModeOnceTheirContentsAreInPlace) {
  MemoryFileSystem file_system;
  FolderTree(file_system);
  // The source folder is marked hidden and system, as a Windows drive's
  // root reports itself: the target folder named takes neither.
  const uint32_t root_attributes = file_system.Find(u"\\dst")->attributes;
  file_system.AddFolder(u"\\src", platform::kAttrDirectory | platform::kAttrHidden | platform::kAttrSystem | (0755u << 16));
  ScriptedRunner runner(file_system, 3, /*newest_first=*/true);
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", true, "", &runner);
  EXPECT_EQ(run.output, kTreeHeader + Line("\\src\\a.txt") + Line("\\src\\fest\\b.txt") +
                            Line("\\src\\fest\\tief\\c.txt") + "Dateien: 3, Kopiert: 3, Fehler: 0\r\n");
  EXPECT_EQ(run.errors, "");
  ExpectFoldersLikeTheirSources(file_system, {u"\\fest", u"\\fest\\tief", u"\\fest\\leer"});
  // The target folder named was there: it keeps its own.
  EXPECT_NE(file_system.Find(u"\\dst")->time, file_system.Find(u"\\src")->time);
  EXPECT_EQ(file_system.Find(u"\\dst")->attributes, root_attributes);
}

TEST(FolderEndTest, FoldersFoundBelowTheTargetEndAsTheirSourcesTheTargetFolderKeepsItsOwn) {
  // \dst and \dst\fest are there before the run, with modes and times of
  // their own (an earlier run left \dst\fest so, or was cut off in it);
  // \dst\fest\tief and \dst\fest\leer are made by it. Every folder below
  // \dst ends as its source's, also one that was there, on every run;
  // where found folders keep their own (another user's), \dst\fest stays
  // as it was and has no line, though it refuses every change.
  for (const bool keeps_found : {false, true}) {
    SCOPED_TRACE(keeps_found ? "found folders keep theirs" : "found folders take the source's");
    MemoryFileSystem file_system;
    FolderTree(file_system);
    if (keeps_found) file_system.KeepFolderAttributes(u"\\dst\\fest");
    const uint32_t own = platform::kAttrDirectory | (01777u << 16);
    const platform::ExactTime own_time{5000, 5};
    file_system.AddFolder(u"\\dst\\fest", own);
    file_system.SetTime(u"\\dst\\fest", own_time);
    if (keeps_found) {
      file_system.RefuseTime(u"\\dst\\fest");
      file_system.RefuseAttributes(u"\\dst\\fest");
    }
    const MemoryFileSystem::Node root = *file_system.Find(u"\\dst");
    for (int run_number = 1; run_number <= 2; ++run_number) {
      SCOPED_TRACE(run_number);
      const RunResult run =
          RunJob(file_system, u"\\src\\*.*", u"\\dst\\", true, "", nullptr, CollisionPolicy::kNewer);
      EXPECT_EQ(run.errors, "");
      EXPECT_EQ(file_system.Find(u"\\dst")->attributes, root.attributes);
      EXPECT_NE(file_system.Find(u"\\dst")->time, file_system.Find(u"\\src")->time);
      if (keeps_found) {
        EXPECT_EQ(file_system.Find(u"\\dst\\fest")->attributes, own);
        EXPECT_NE(file_system.Find(u"\\dst\\fest")->time, file_system.Find(u"\\src\\fest")->time);
        ExpectFoldersLikeTheirSources(file_system, {u"\\fest\\tief", u"\\fest\\leer"});
      } else {
        ExpectFoldersLikeTheirSources(file_system, {u"\\fest", u"\\fest\\tief", u"\\fest\\leer"});
      }
      // Between the runs a folder is changed as a cut-off run leaves it:
      // the next run puts it right.
      file_system.SetTime(u"\\dst\\fest\\tief", platform::ExactTime{9000, 9});
    }
  }
}

TEST(FolderEndTest, ATargetFolderMadeForTheRunGetsItsSourcesModeAndWithSubfoldersItsTime) {
  // Made after the answer "J", before the run: the run made it all the
  // same. Without /V it gets the mode alone.
  for (const bool recurse : {true, false}) {
    SCOPED_TRACE(recurse ? "/V" : "without /V");
    MemoryFileSystem file_system;
    FolderTree(file_system);
    // Hidden and system, as a Windows drive's root: those two stay away.
    const uint32_t mode = platform::kAttrDirectory | (0700u << 16);
    file_system.AddFolder(u"\\src", mode | platform::kAttrHidden | platform::kAttrSystem);
    file_system.SetTime(u"\\src", platform::ExactTime{1000, 1});
    RunJob(file_system, u"\\src\\*.*", u"\\dst\\", recurse, "", nullptr, CollisionPolicy::kAsk, false,
           /*console_output=*/false, /*target_made=*/true);
    const MemoryFileSystem::Node source = *file_system.Find(u"\\src");
    EXPECT_EQ(file_system.Find(u"\\dst")->attributes, mode);
    EXPECT_EQ(file_system.Find(u"\\dst")->time == source.time, recurse);
  }
}

TEST(FolderEndTest, AFolderTimeOrModeThatDoesNotArriveHasALineAndItsReason) {
  const struct {
    const char* what;
    bool refuse_time;
    bool replaced;  // a link takes the folder's name once its last file is placed
    std::string reason;
  } rows[] = {
      {"time", true, false, "\xC3\x84nderungszeit vom Ziel nicht \xC3\xBC" "bernommen"},
      {"attributes", false, false, "Attribute vom Ziel nicht \xC3\xBC" "bernommen"},
      {"folder replaced", true, true, "Ordner wurde w\xC3\xA4hrend des Kopierens ersetzt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryFileSystem file_system;
    FolderTree(file_system);
    if (row.replaced) {
      file_system.on_place = [&file_system](const std::string& target) {
        if (target == "\\dst\\fest\\tief\\c.txt") file_system.AddFile(u"\\dst\\fest", "ein Link");
      };
    }
    if (row.refuse_time) {
      file_system.RefuseTime(u"\\dst\\fest");
    } else {
      file_system.RefuseAttributes(u"\\dst\\fest");
    }
    const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", true);
    EXPECT_EQ(run.output, kTreeHeader + Line("\\src\\a.txt") + Line("\\src\\fest\\b.txt") +
                              Line("\\src\\fest\\tief\\c.txt") + Line("\\src\\fest\\", "Fehler!") +
                              "Dateien: 3, Kopiert: 3, Fehler: 0\r\n");
    EXPECT_EQ(run.errors, "  " + row.reason + "\r\n");
    EXPECT_EQ(run.totals.not_carried, 1);
  }
}

// All three files would fit into the runner at once. c.txt needs a question, though, and the lines
// of a.txt and b.txt have to be out first, or they would land in the middle of it. So the job
// waits for both copies before it asks.
TEST(CopiesSideBySideTest, EarlierFilesFinishBeforeAQuestion) {
  MemoryFileSystem file_system;
  FlatTree(file_system, {u"a.txt", u"b.txt", u"c.txt"});
  file_system.AddFile(u"\\dst\\c.txt", "alt");
  ScriptedRunner runner(file_system, 4);
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "s\n", &runner);
  EXPECT_EQ(run.output, kHeader + Line("\\src\\a.txt") + Line("\\src\\b.txt") + Prompt("\\dst\\c.txt", "S") +
                            Line("\\src\\c.txt") + "Dateien: 3, Kopiert: 3, Fehler: 0\r\n");
}

TEST(CopiesSideBySideTest, EarlierFilesFinishBeforeAFolderFailureWaitsForAKey) {
  MemoryFileSystem file_system;
  FlatTree(file_system, {u"a.txt", u"b.txt"});
  file_system.AddFolder(u"\\src\\sub");
  file_system.RefuseFolder(u"\\dst\\sub");
  ScriptedRunner runner(file_system, 4);
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", true, "x", &runner);
  EXPECT_EQ(run.output, "Unterverzeichnisse: Ja\r\nKopiere Dateien \"*.*\" von Ordner \"\\src\\\" nach \"\\dst\\\"...\r\n" +
                            Line("\\src\\a.txt") + Line("\\src\\b.txt") +
                            "Der Ordner \"\\dst\\sub\\\" konnte nicht erstellt werden, (Taste)...\r\n"
                            "Dateien: 2, Kopiert: 2, Fehler: 1\r\n");
}

// A console whose Escape key is pressed at the given poll for pending keys.
class EscapeAtPoll : public KeyInput {
 public:
  explicit EscapeAtPoll(int poll) : poll_(poll) {}
  bool IsConsole() override { return true; }
  // Counts the calls itself: with poll_ at 3 the first two give 0 and the third gives 1. It goes
  // on giving 1 until the key is read, so a job that looks without reading does not lose it.
  int Pending() override { return ++polls_ >= poll_ && !read_ ? 1 : 0; }
  // Hands out the Escape key once; read_ then makes Pending report an empty queue for the rest of
  // the run.
  bool Read(platform::InputEvent& event) override {
    read_ = true;
    event = {platform::kKeyEventType, true, platform::kVkEscape, kKeyEscape};
    return true;
  }

 private:
  int poll_;
  int polls_ = 0;
  bool read_ = false;
};

TEST(CopiesSideBySideTest, EscapeStartsNoFurtherFileAndTheCopiesUnderWayFinish) {
  MemoryFileSystem file_system;
  FlatTree(file_system, {u"a.txt", u"b.txt", u"c.txt", u"d.txt"});
  ScriptedRunner runner(file_system, 2);
  ScriptedConsole console("");
  // This relies on the job looking for a key once before each file. A further look elsewhere in
  // the job would move the Escape to an earlier file and change the expected output.
  EscapeAtPoll keys(3);  // before the third file, with two copies under way
  // Passed by address, so `keys` has to live until RunCopy has returned.
  SetKeyInput(&keys);
  CopyOptions options;
  options.source_spec = u"\\src\\*.*";
  options.target_root = u"\\dst\\";
  CopyJob job(options, file_system, runner, NoEndRequest);
  job.RunCopy();
  // The files not started are not counted either: two found, not four. The two under way get their
  // lines before the message that the run was ended.
  EXPECT_EQ(console.output, kHeader + Line("\\src\\a.txt") + Line("\\src\\b.txt") +
                                "Es wurde durch den Benutzer abgebrochen!\r\n"
                                "Dateien: 2, Kopiert: 2, Fehler: 0\r\n");
  EXPECT_EQ(file_system.copies.size(), 2u);
  EXPECT_EQ(runner.most_under_way, 2u);
}

// Copies under way, as the collision test sees them.
class Reservations : public ReservedNames {
 public:
  std::vector<Text> names;
  // Compares the text exactly; letter case and links play no part in these rows.
  bool Reserved(TextView path) const override { return std::find(names.begin(), names.end(), path) != names.end(); }
};

// A copy under way may not have put its file in the target yet, so looking at the file system
// alone would call its name free. In the first row a_2.txt exists only as a reservation and is
// still passed over for a_3.txt.
TEST(CopiesSideBySideTest, NamesOfCopiesUnderWayAreTaken) {
  const struct {
    const char* what;
    CollisionPolicy policy;
    std::vector<const char16_t*> reserved;
    Text target;
    // kWait leaves the target name as it was and settles nothing: the caller has to let the other
    // copy finish and then call again, when the file system shows what is really there.
    Action action;
  } rows[] = {
      {"a numbered name under way is skipped", CollisionPolicy::kRename, {u"\\dst\\a_2.txt"}, u"\\dst\\a_3.txt",
       Action::kCopy},
      {"the name itself under way: tested again once its copy is done", CollisionPolicy::kOverwrite,
       {u"\\dst\\a.txt"}, u"\\dst\\a.txt", Action::kWait},
      {"other names under way change nothing", CollisionPolicy::kIgnore, {u"\\dst\\b.txt"}, u"\\dst\\a.txt",
       Action::kSkip},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryFileSystem file_system;
    file_system.AddFolder(u"\\dst");
    file_system.AddFile(u"\\dst\\a.txt");
    Reservations pending;
    for (const char16_t* name : row.reserved) pending.names.emplace_back(name);
    ScriptedConsole console("");
    Text target = u"\\dst\\a.txt";
    CollisionPolicy policy = row.policy;
    EXPECT_EQ(SettleCollision(file_system, target, policy, pending).action, row.action);
    EXPECT_EQ(TextToUtf8(target), TextToUtf8(row.target));
  }
}

// This is how the job learns that a question is due without putting it, so that it can bring the
// earlier files to an end first. Policy and name are then settled by a second call that may ask.
TEST(SettleCollisionTest, WithoutAskingAQuestionIsAnsweredAsNeeded) {
  MemoryFileSystem file_system;
  file_system.AddFolder(u"\\dst");
  file_system.AddFile(u"\\dst\\a.txt");
  // An answer lies ready on purpose: had it been read, the action would be kCopy and not kAsk.
  ScriptedConsole console("s\n");
  Text target = u"\\dst\\a.txt";
  CollisionPolicy policy = CollisionPolicy::kAsk;
  const Settlement settled = SettleCollision(file_system, target, policy, NoReservedNames(), /*may_ask=*/false);
  EXPECT_EQ(settled.action, Action::kAsk);
  EXPECT_EQ(console.output, "");  // nothing asked yet
}

TEST(CopiesSideBySideTest, NumberedNameOfACopyUnderWayIsNotWrittenTwice) {
  // a.txt goes to a_2.txt while that copy is held; the source's own a_2.txt
  // must then wait for it and be numbered past it.
  MemoryFileSystem file_system;
  FlatTree(file_system, {u"a.txt", u"a_2.txt"});
  file_system.AddFile(u"\\dst\\a.txt", "alt");
  ScriptedRunner runner(file_system, 4);
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", &runner, CollisionPolicy::kRename);
  // The second name already ends in _2 and is numbered like any other: a_2.txt becomes a_2_2.txt,
  // not a_3.txt.
  EXPECT_EQ(file_system.copies,
            (std::vector<std::string>{"\\src\\a.txt -> \\dst\\a_2.txt", "\\src\\a_2.txt -> \\dst\\a_2_2.txt"}));
  EXPECT_EQ(run.totals.copied, 2);
}

// -- copies into a folder the run makes ----------------------------------------

// A source folder for a target the run makes; while the copy of a.txt runs,
// another process puts a file at the name of a later one.
MemoryFileSystem& TreeForNewTarget(MemoryFileSystem& file_system, std::vector<const char16_t*> names,
                                   const char* taken_meanwhile) {
  // \dst is left out, so the run makes it, and the job starts copies there without testing each
  // name first. A name taken meanwhile comes to light only with the copy itself.
  file_system.AddFolder(u"\\src");
  for (const char16_t* name : names) file_system.AddFile(Text(u"\\src\\") + name, TextToUtf8(name));
  // The name is kept as a string of the hook's own, since the pointer need not outlive this call.
  // The file system is captured by reference and holds the hook itself, so it must not be copied
  // or moved afterwards.
  file_system.on_copy = [&file_system, taken = std::string(taken_meanwhile)](const std::string& source) {
    if (source == "\\src\\a.txt") file_system.AddFile(Utf8ToText(taken), "fremd");
  };
  return file_system;
}

// All three copies may be done before the collision at b.txt is settled, yet the console has to
// read as if they went one by one: the line of a.txt, the question, and c.txt only after the
// answer.
TEST(CopiesIntoANewFolderTest, ANameFoundTakenIsSettledInWalkOrder) {
  const std::string cancelled = "Es wurde durch den Benutzer abgebrochen!\r\n";
  const struct {
    const char* answer;
    std::string after_prompt;  // b.txt's line, c.txt's and the end
    const char* b_data;
    int32_t copied;
  } rows[] = {
      {"i\n", Prompt("\\dst\\b.txt", "I") + "OK.\r\n" + Line("\\src\\c.txt") + "Dateien: 3, Kopiert: 2, Fehler: 0\r\n",
       "fremd", 2},
      {"s\n",
       Prompt("\\dst\\b.txt", "S") + Line("\\src\\b.txt") + Line("\\src\\c.txt") +
           "Dateien: 3, Kopiert: 3, Fehler: 0\r\n",
       "b.txt", 3},
      // c.txt may have been copied ahead while the question came up, but
      // the run ends at b.txt: c.txt is neither placed nor counted, as when
      // the files go one at a time.
      {"b\n", Prompt("\\dst\\b.txt", "B") + "\r\n" + cancelled + "Dateien: 2, Kopiert: 1, Fehler: 0\r\n", "fremd", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    MemoryFileSystem file_system;
    TreeForNewTarget(file_system, {u"a.txt", u"b.txt", u"c.txt"}, "\\dst\\b.txt");
    ScriptedRunner runner(file_system, 4);
    const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, row.answer, &runner);
    EXPECT_EQ(run.output, kHeader + Line("\\src\\a.txt") + row.after_prompt);
    EXPECT_EQ(file_system.Find(u"\\dst\\b.txt")->data, row.b_data);
    EXPECT_EQ(run.totals.copied, row.copied);
    // c.txt is in place after S, where three files are copied, and after I; only B keeps it out.
    EXPECT_EQ(file_system.Exists(u"\\dst\\c.txt"), row.copied == 3 || std::string(row.answer) == "i\n");
  }
}

TEST(CopiesIntoANewFolderTest, ALargeFileLooksBeforeItsDataAreCopied) {
  MemoryFileSystem file_system;
  // gross.bin is not among the names given here but added on the next line, so it comes second in
  // the walk and its name is taken by the time its turn comes.
  TreeForNewTarget(file_system, {u"a.txt"}, "\\dst\\gross.bin");
  file_system.AddFile(u"\\src\\gross.bin", std::string(static_cast<size_t>(kLargeFileSize), 'x'));
  ScriptedRunner runner(file_system, 4);
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "s\n", &runner);
  // The question stands on a line of its own, ahead of the file's line: the large file looked at
  // its target name before that line was begun.
  EXPECT_EQ(run.output, kHeader + Line("\\src\\a.txt") + Prompt("\\dst\\gross.bin", "S") + Line("\\src\\gross.bin") +
                            "Dateien: 2, Kopiert: 2, Fehler: 0\r\n");
  // Copied once, after the answer.
  EXPECT_EQ(file_system.copies, (std::vector<std::string>{"\\src\\a.txt -> \\dst\\a.txt",
                                                          "\\src\\gross.bin -> \\dst\\gross.bin"}));
  // The five bytes of the other program's file have been replaced.
  EXPECT_EQ(file_system.Find(u"\\dst\\gross.bin")->data.size(), static_cast<size_t>(kLargeFileSize));
}

// The two folders reach the question by different ways: in neu, b.txt is found taken by its copy,
// while in alt the job tests x.txt beforehand. If x.txt were tested before b.txt was settled, the
// policy would still be kAsk and a second question would follow. The answer A to the first one has
// to reach it.
TEST(CopiesIntoANewFolderTest, AnAnswerForAllHoldsForTheFilesTestedAfterIt) {
  // neu is made by the run, alt exists with a file of a later name.
  MemoryFileSystem file_system;
  // neu is added before alt, and the walk takes them in this order; the other way round, the
  // question would be about x.txt.
  for (const char16_t* folder : {u"\\src", u"\\src\\neu", u"\\src\\alt", u"\\dst", u"\\dst\\alt"}) {
    file_system.AddFolder(folder);
  }
  file_system.AddFile(u"\\src\\neu\\a.txt", "a");
  file_system.AddFile(u"\\src\\neu\\b.txt", "b");
  file_system.AddFile(u"\\src\\alt\\x.txt", "x");
  file_system.AddFile(u"\\dst\\alt\\x.txt", "alt");
  file_system.on_copy = [&file_system](const std::string& source) {
    if (source == "\\src\\neu\\a.txt") file_system.AddFile(u"\\dst\\neu\\b.txt", "fremd");
  };
  ScriptedRunner runner(file_system, 4);
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", true, "a\n", &runner);
  EXPECT_EQ(run.output, "Unterverzeichnisse: Ja\r\nKopiere Dateien \"*.*\" von Ordner \"\\src\\\" nach \"\\dst\\\"...\r\n" +
                            Line("\\src\\neu\\a.txt") + Prompt("\\dst\\neu\\b.txt", "A") + Line("\\src\\neu\\b.txt") +
                            Line("\\src\\alt\\x.txt") + "Dateien: 3, Kopiert: 3, Fehler: 0\r\n");
  EXPECT_EQ(file_system.Find(u"\\dst\\alt\\x.txt")->data, "x");
}

// \dst exists, so b.txt was tested and found free while the copy of a.txt had not run yet. The
// file that appears afterwards is one the user was never asked about: the copy has to fail rather
// than replace it, and the run goes on.
TEST(CopiesSideBySideTest, AFileMadeAtATestedNameMeanwhileIsNotReplaced) {
  MemoryFileSystem file_system;
  FlatTree(file_system, {u"a.txt", u"b.txt"});
  file_system.on_copy = [&file_system](const std::string& source) {
    if (source == "\\src\\a.txt") file_system.AddFile(u"\\dst\\b.txt", "fremd");
  };
  ScriptedRunner runner(file_system, 4);
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", &runner);
  EXPECT_EQ(run.output, kHeader + Line("\\src\\a.txt") + Line("\\src\\b.txt", "Fehler!") +
                            "Dateien: 2, Kopiert: 1, Fehler: 1\r\n");
  EXPECT_EQ(file_system.Find(u"\\dst\\b.txt")->data, "fremd");
}

// One-shot signal between threads.
class Signal {
 public:
  // The flag is set under the lock, so a waiter cannot test it, find it false and then miss the
  // wake-up before it sleeps.
  void Set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  // The condition is tested before sleeping and after each wake-up: a Wait that comes after Set
  // returns at once, and a spurious wake-up does no harm.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Never reset, so all later waits pass straight through.
  bool set_ = false;
};

TEST(CopiesSideBySideTest, ThreadsSlowFirstFastSecond) {
  // On real threads: the first copy is held until the second has ended.
  MemoryFileSystem file_system;
  FlatTree(file_system, {u"a.txt", u"b.txt", u"c.txt"});
  // Declared before the runner, whose threads use it through the hooks: locals are destroyed in
  // reverse order, so the runner goes first.
  Signal second_done;
  file_system.on_copy = [&](const std::string& source) {
    if (source == "\\src\\a.txt") second_done.Wait();
  };
  file_system.on_copied = [&](const std::string& source) {
    if (source == "\\src\\b.txt") second_done.Set();
  };
  // Two threads are the least this test can do with: a.txt blocks one of them, and only the other
  // can copy b.txt and release it.
  const std::unique_ptr<CopyRunner> runner = MakeThreadRunner(file_system, 2);
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", runner.get());
  EXPECT_EQ(run.output, kHeader + Line("\\src\\a.txt") + Line("\\src\\b.txt") + Line("\\src\\c.txt") +
                            "Dateien: 3, Kopiert: 3, Fehler: 0\r\n");
  // Proof that the copies really ended out of order, without which the ordered output above would
  // show nothing.
  EXPECT_EQ(file_system.copies.front(), "\\src\\b.txt -> \\dst\\b.txt");
}

// Every copy waits inside Stage until `together` copies are in there at
// once (or a minute has passed, which only a pool that leaves workers
// asleep takes): the pool must have that many copies under way together.
class TogetherFileSystem : public MemoryFileSystem {
 public:
  explicit TogetherFileSystem(int together) : together_(together) {}
  StageResult Stage(Source& source, TextView target, CopyControl& control, std::unique_ptr<Staged>& staged,
                    uint32_t& error) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++inside_;
      if (inside_ >= together_) met_ = true;
      changed_.notify_all();
      if (!changed_.wait_for(lock, std::chrono::seconds(60), [this] { return met_; })) gave_up_ = true;
      --inside_;
    }
    return MemoryFileSystem::Stage(source, target, control, staged, error);
  }
  // Whether the copies met, and no copy gave up waiting for them first.
  bool Met() {
    std::lock_guard<std::mutex> lock(mutex_);
    return met_ && !gave_up_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const int together_;
  int inside_ = 0;
  bool met_ = false;
  bool gave_up_ = false;
};

TEST(CopiesSideBySideTest, EveryWorkerOfThePoolCopiesAtOnceWhenCopiesWait) {
  // With processors for all: the job wakes one worker for the copies it
  // hands over, and each worker woken wakes the next while copies wait.
  // With fewer: the job wakes one per copy. Either way all four end up
  // copying, also beside a first copy that a worker took alone and holds.
  std::vector<std::u16string> texts;
  for (int i = 0; i < 12; ++i) texts.push_back(u"f" + Utf8ToText(std::to_string(100 + i)) + u".txt");
  std::vector<const char16_t*> names;
  for (const std::u16string& text : texts) names.push_back(text.c_str());
  for (const size_t processors : {size_t{16}, size_t{2}}) {
    SCOPED_TRACE(processors);
    TogetherFileSystem file_system(4);
    FlatTree(file_system, names);
    const std::unique_ptr<CopyRunner> runner = MakeThreadRunner(file_system, 4, {}, 0, processors);
    const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", runner.get());
    EXPECT_TRUE(file_system.Met()) << "fewer than four copies were ever under way together";
    EXPECT_EQ(run.totals.copied, 12);
  }
}

// Notes on which thread each staged copy is let go, and whether the job was
// running then.
class WatchedFileSystem : public MemoryFileSystem {
 public:
  struct Watched : MemoryStaged {
    Watched(WatchedFileSystem& owner, std::atomic<int>* alive) : MemoryStaged(alive), owner_(owner) {}
    ~Watched() override { owner_.Gone(); }

   private:
    WatchedFileSystem& owner_;
  };
  StageResult Stage(Source& source, TextView target, CopyControl& control, std::unique_ptr<Staged>& staged,
                    uint32_t& error) override {
    const StageResult result = MemoryFileSystem::Stage(source, target, control, staged, error);
    if (result != StageResult::kStaged) return result;
    auto watched = std::make_unique<Watched>(*this, nullptr);
    watched->node = static_cast<MemoryStaged&>(*staged).node;
    staged = std::move(watched);
    return result;
  }
  void Gone() {
    if (running.load() && std::this_thread::get_id() == job_thread) ++gone_on_job_thread;
  }
  std::thread::id job_thread = std::this_thread::get_id();
  std::atomic<bool> running{false};
  std::atomic<int> gone_on_job_thread{0};
};

TEST(CopiesSideBySideTest, WhatIsLeftOfThePlacedCopiesIsFreedOffTheJobsThread) {
  std::vector<std::u16string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back(u"f" + Utf8ToText(std::to_string(100 + i)) + u".txt");
  std::vector<const char16_t*> names;
  for (const std::u16string& text : texts) names.push_back(text.c_str());
  WatchedFileSystem file_system;
  FlatTree(file_system, names);
  const std::unique_ptr<CopyRunner> runner = MakeThreadRunner(file_system, 2);
  ScriptedConsole console("");
  CopyOptions options;
  options.source_spec = u"\\src\\*.*";
  options.target_root = u"\\dst\\";
  {
    CopyJob job(options, file_system, *runner, NoEndRequest);
    file_system.running = true;
    job.RunCopy();
    file_system.running = false;
    EXPECT_EQ(job.Totals().copied, 40);
  }
  EXPECT_EQ(file_system.gone_on_job_thread.load(), 0);
  for (const std::u16string& text : texts) EXPECT_TRUE(file_system.Exists(u"\\dst\\" + text));
}

TEST(CopiesSideBySideTest, AWaitForSeveralEndsWhenEveryCopyUnderWayHasFinished) {
  // Fewer copies under way than the job would gather: it is woken all the
  // same once they have all ended, and takes the rest without waiting.
  MemoryFileSystem file_system;
  FlatTree(file_system, {u"a.txt", u"b.txt", u"c.txt"});
  const std::unique_ptr<CopyRunner> runner = MakeThreadRunner(file_system, 2);
  // The tasks carry only addresses of these names and of the controls, so the arrays must stay as
  // they are until all three copies have been handed back.
  const Text sources[] = {u"\\src\\a.txt", u"\\src\\b.txt", u"\\src\\c.txt"};
  const Text targets[] = {u"\\dst\\a.txt", u"\\dst\\b.txt", u"\\dst\\c.txt"};
  CopyControl controls[3];
  for (uint64_t i = 0; i < 3; ++i) runner->Start(CopyTask{i + 1, &sources[i], &targets[i], true, &controls[i]});
  std::vector<CopyDone> finished;
  // Eight are asked for and only three were started: a wait that insisted on its count would never
  // return.
  EXPECT_GT(runner->WaitForFinished(finished, 8, -1), 0u);
  // Takes what is left with looks that do not wait; each one appends to `finished`, and 0 means
  // there is nothing more.
  while (runner->WaitForFinished(finished, 8, 0) > 0) {
  }
  std::vector<uint64_t> ids;
  for (const CopyDone& done : finished) ids.push_back(done.id);
  std::sort(ids.begin(), ids.end());
  // Each id exactly once: no copy lost between the wait and the looks, and none reported twice.
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(file_system.copies.size(), 3u);
}

// Files named "gross..." are large, whatever their data: the runner lets
// one at a time copy its data. The first to begin holds the lane until
// another one has been tried and given back.
class LaneFileSystem : public MemoryFileSystem {
 public:
  // A source closed without being staged has been given back.
  struct LaneSource : MemorySource {
    // Runs when the runner lets go of the source. If Stage was never reached, the file was opened
    // and given back because the lane was held, which is the event the first large copy is waiting
    // for.
    ~LaneSource() override {
      if (!staging) owner->GivenBack();
    }
    // Used by the destructor without a test, so Open sets it before it hands the source out.
    LaneFileSystem* owner = nullptr;
    bool staging = false;
  };
  std::unique_ptr<Source> Open(TextView path, bool special, uint32_t& error) override {
    std::unique_ptr<Source> opened = MemoryFileSystem::Open(path, special, error);
    if (!opened || TextToUtf8(path).find("gross") == std::string::npos) return opened;
    auto source = std::make_unique<LaneSource>();
    static_cast<MemorySource&>(*source) = static_cast<MemorySource&>(*opened);
    source->size = kLargeFileSize;
    source->owner = this;
    return source;
  }
  StageResult Stage(Source& source, TextView target, CopyControl& control, std::unique_ptr<Staged>& staged,
                    uint32_t& error) override {
    if (source.Size() < kLargeFileSize) return MemoryFileSystem::Stage(source, target, control, staged, error);
    static_cast<LaneSource&>(source).staging = true;
    most_in_lane = std::max(most_in_lane.load(), ++in_lane);
    if (!first_entered.exchange(true)) one_given_back.Wait();
    const StageResult result = MemoryFileSystem::Stage(source, target, control, staged, error);
    --in_lane;
    return result;
  }
  void GivenBack() {
    ++given_back;
    one_given_back.Set();
  }
  std::atomic<int> given_back{0};
  std::atomic<int> in_lane{0};
  std::atomic<int> most_in_lane{0};
  std::atomic<bool> first_entered{false};
  Signal one_given_back;
};

// The two large files come first, so both threads meet at the lane. The one turned away must not
// sit idle: its file goes back and is copied later, while the lines still come out in walk order.
TEST(CopiesSideBySideTest, ALargeFileThatFindsTheLaneHeldIsGivenBackAndCopiedAfter) {
  LaneFileSystem file_system;
  FlatTree(file_system, {u"gross1.bin", u"gross2.bin", u"a.txt", u"b.txt"});
  const std::unique_ptr<CopyRunner> runner = MakeThreadRunner(file_system, 2);
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", runner.get());
  EXPECT_EQ(run.output, kHeader + Line("\\src\\gross1.bin") + Line("\\src\\gross2.bin") + Line("\\src\\a.txt") +
                            Line("\\src\\b.txt") + "Dateien: 4, Kopiert: 4, Fehler: 0\r\n");
  // At least once: the second file may be tried and given back several times while the lane is
  // held.
  EXPECT_GE(file_system.given_back.load(), 1);
  EXPECT_EQ(file_system.most_in_lane.load(), 1);
  EXPECT_EQ(file_system.Find(u"\\dst\\gross2.bin")->data, "gross2.bin");
}

}  // namespace
}  // namespace quenda

namespace quenda {
namespace {

// -- what the target shows follows walk order ------------------------------------

TEST(CopiesIntoANewFolderTest, ACopyPlacedUnderANumberedNameReplacesNothingThatAppearsThere) {
  // b.txt finds its name taken and is numbered (/U); another program puts a
  // file at b_2.txt just before the copy takes that name.
  MemoryFileSystem file_system;
  TreeForNewTarget(file_system, {u"a.txt", u"b.txt"}, "\\dst\\b.txt");
  // The hook runs before the copy takes its name, in the gap between finding b_2.txt free and
  // placing the file there. The copy must be placed without the right to replace, although it is
  // already its second name.
  file_system.on_place = [&file_system](const std::string& target) {
    if (target == "\\dst\\b_2.txt") file_system.AddFile(u"\\dst\\b_2.txt", "fremd");
  };
  ScriptedRunner runner(file_system, 4);
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", &runner, CollisionPolicy::kRename);
  // The copy fails and is not numbered a second time to b_3.txt. The policy is kRename, so no
  // question comes either.
  EXPECT_EQ(run.output, kHeader + Line("\\src\\a.txt") + Line("\\src\\b.txt", "Fehler!") +
                            "Dateien: 2, Kopiert: 1, Fehler: 1\r\n");
  EXPECT_EQ(file_system.Find(u"\\dst\\b_2.txt")->data, "fremd");
  EXPECT_EQ(file_system.Find(u"\\dst\\b.txt")->data, "fremd");
}

TEST(CopiesIntoANewFolderTest, NoQuestionAfterEscape) {
  // Escape before c.txt; b.txt, already under way, then finds its name
  // taken: the run has ended, so it is passed over without a question.
  MemoryFileSystem file_system;
  TreeForNewTarget(file_system, {u"a.txt", u"b.txt", u"c.txt"}, "\\dst\\b.txt");
  ScriptedRunner runner(file_system, 4);
  // An answer is ready, so a question put by mistake would be answered and b.txt replaced; both
  // would show below.
  ScriptedConsole console("s\n");
  EscapeAtPoll keys(3);
  SetKeyInput(&keys);
  CopyOptions options;
  options.source_spec = u"\\src\\*.*";
  options.target_root = u"\\dst\\";
  CopyJob job(options, file_system, runner, NoEndRequest);
  job.RunCopy();
  // b.txt has neither a line nor a place in the count, though its copy had been started. The
  // totals end with the last file that was settled.
  EXPECT_EQ(console.output, kHeader + Line("\\src\\a.txt") + "Es wurde durch den Benutzer abgebrochen!\r\n"
                                                              "Dateien: 1, Kopiert: 1, Fehler: 0\r\n");
  EXPECT_EQ(file_system.Find(u"\\dst\\b.txt")->data, "fremd");
  EXPECT_FALSE(file_system.Exists(u"\\dst\\c.txt"));
}

TEST(CopiesIntoANewFolderTest, ALargeFileWhoseLineHasBegunFailsWhenItsNameIsTakenMeanwhile) {
  // The large file looked and found its name free, so its line began; a
  // file appears there before it is placed: it fails, no question is glued
  // to its line.
  MemoryFileSystem file_system;
  file_system.AddFolder(u"\\src");
  file_system.AddFile(u"\\src\\gross.bin", std::string(static_cast<size_t>(kLargeFileSize), 'x'));
  // Runs once the data have been copied but before the file gets its name, which is the last
  // moment at which another file can take it.
  file_system.on_copied = [&file_system](const std::string&) { file_system.AddFile(u"\\dst\\gross.bin", "fremd"); };
  ScriptedRunner runner(file_system, 4);
  // The answer S would replace the file, so its survival shows that nobody was asked.
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "s\n", &runner);
  EXPECT_EQ(run.output, kHeader + Line("\\src\\gross.bin", "Fehler!") + "Dateien: 1, Kopiert: 0, Fehler: 1\r\n");
  EXPECT_EQ(file_system.Find(u"\\dst\\gross.bin")->data, "fremd");
}

// A console whose Escape key is pending once `ready` is set.
class EscapeWhen : public KeyInput {
 public:
  // The flag is an atomic because the pool's threads set it while the job's thread polls for keys.
  explicit EscapeWhen(std::atomic<bool>& ready) : ready_(ready) {}
  bool IsConsole() override { return true; }
  int Pending() override { return ready_.load() && !read_ ? 1 : 0; }
  bool Read(platform::InputEvent& event) override {
    read_ = true;
    event = {platform::kKeyEventType, true, platform::kVkEscape, kKeyEscape};
    return true;
  }

 private:
  std::atomic<bool>& ready_;
  bool read_ = false;
};

// A file system whose file "gross.bin" is large enough to show progress and
// copies until it is stopped.
class StoppableFileSystem : public MemoryFileSystem {
 public:
  std::unique_ptr<Source> Open(TextView path, bool special, uint32_t& error) override {
    std::unique_ptr<Source> source = MemoryFileSystem::Open(path, special, error);
    if (source && TextToUtf8(path) == "\\src\\gross.bin") static_cast<MemorySource&>(*source).size = kProgressFileSize;
    return source;
  }
  StageResult Stage(Source& source, TextView target, CopyControl& control, std::unique_ptr<Staged>& staged,
                    uint32_t& error) override {
    if (source.Size() < kProgressFileSize) return MemoryFileSystem::Stage(source, target, control, staged, error);
    large_begun.store(true);
    // Told after large_begun is set: a small copy that ends meanwhile sees
    // it, or this sees that copy's count.
    if (on_copy) on_copy(TextToUtf8(static_cast<MemorySource&>(source).path));
    while (!control.stop.load()) std::this_thread::yield();  // the job sets it at Escape
    return StageResult::kStopped;
  }
  std::atomic<bool> large_begun{false};
};

TEST(CopiesSideBySideTest, EscapeDuringALargeFilePlacesNoFileAfterIt) {
  // The small files after the large one are copied side by side while it
  // runs; Escape during the large file leaves them out of the target, as
  // when the files go one at a time.
  StoppableFileSystem file_system;
  FlatTree(file_system, {u"gross.bin", u"a.txt", u"b.txt"});
  std::atomic<int> small_copied{0};
  std::atomic<bool> escape{false};
  // Escape has to come when the large file has begun and both small ones are copied, in whichever
  // order that happens. If the small ones are last, this hook sees large_begun set; if the large
  // one is last, the on_copy hook below sees the count at 2. With one hook alone, one of the two
  // orders would never end.
  file_system.on_copied = [&](const std::string&) {
    if (++small_copied == 2 && file_system.large_begun.load()) escape.store(true);
  };
  file_system.on_copy = [&](const std::string& source) {
    if (source == "\\src\\gross.bin" && small_copied.load() == 2) escape.store(true);
  };
  // Made after the counters and the flag its threads use through the hooks, and so destroyed
  // before them.
  const std::unique_ptr<CopyRunner> runner = MakeThreadRunner(file_system, 2);
  ScriptedConsole console("");
  EscapeWhen keys(escape);
  SetKeyInput(&keys);
  CopyOptions options;
  options.source_spec = u"\\src\\*.*";
  options.target_root = u"\\dst\\";
  CopyJob job(options, file_system, *runner, NoEndRequest);
  job.RunCopy();
  // The line of the large file was begun and is closed without a status, since the copy neither
  // succeeded nor failed. It is the only file counted; the small ones, though copied, are not.
  EXPECT_EQ(console.output, kHeader + "Kopiere \"\\src\\gross.bin\"...\r\n" +
                                "Es wurde durch den Benutzer abgebrochen!\r\n"
                                "Dateien: 1, Kopiert: 0, Fehler: 0\r\n");
  EXPECT_FALSE(file_system.Exists(u"\\dst\\gross.bin"));
  EXPECT_FALSE(file_system.Exists(u"\\dst\\a.txt"));
  EXPECT_FALSE(file_system.Exists(u"\\dst\\b.txt"));
}

// Four threads are wanted and 0, 1 or 2 can be had. Even with none the run has to copy all files
// with the same output, so MakeThreadRunner may not let the exception through or leave tasks
// waiting for a thread that does not exist.
TEST(CopyRunnerTest, APoolThatCannotStartAllItsThreadsCopiesWithThoseItHas) {
  for (const int startable : {0, 1, 2}) {
    SCOPED_TRACE(startable);
    MemoryFileSystem file_system;
    FlatTree(file_system, {u"a.txt", u"b.txt", u"c.txt"});
    int started = 0;
    const ThreadStarter starter = [&](std::function<void()> body) {
      // The exception and code with which std::thread itself reports that the system has no thread
      // to give.
      if (started == startable) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++started;
      return std::thread(std::move(body));
    };
    const std::unique_ptr<CopyRunner> runner = MakeThreadRunner(file_system, 4, starter);
    const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", runner.get());
    EXPECT_EQ(run.output, kHeader + Line("\\src\\a.txt") + Line("\\src\\b.txt") + Line("\\src\\c.txt") +
                              "Dateien: 3, Kopiert: 3, Fehler: 0\r\n");
  }
}

}  // namespace
}  // namespace quenda

namespace quenda {
namespace {

// -- failures the user can act on ------------------------------------------------

// Fails the steps of chosen files the way a disk does.
class FailingFileSystem : public MemoryFileSystem {
 public:
  std::unique_ptr<Source> Open(TextView path, bool special, uint32_t& error) override {
    if (TextToUtf8(path) == "\\src\\weg.txt") {
      error = platform::kErrFileNotFound;  // listed, then gone
      return nullptr;
    }
    return MemoryFileSystem::Open(path, special, error);
  }
  StageResult Stage(Source& source, TextView target, CopyControl& control, std::unique_ptr<Staged>& staged,
                    uint32_t& error) override {
    if (TextToUtf8(target) == "\\dst\\voll.txt") {
      error = platform::kErrDiskFull;
      return StageResult::kFailed;
    }
    const StageResult result = MemoryFileSystem::Stage(source, target, control, staged, error);
    // A target that refuses the time, or the attributes, of these two files.
    if (result == StageResult::kStaged) {
      auto& file = static_cast<MemoryStaged&>(*staged);
      file.time_carried = TextToUtf8(target) != "\\dst\\zeit.txt";
      file.attributes_carried = TextToUtf8(target) != "\\dst\\attribute.txt";
    }
    return result;
  }
  PlaceResult Place(Staged& staged, TextView target, bool replaces, uint32_t& error) override {
    if (TextToUtf8(target) == "\\dst\\seltsam.txt") {
      error = 1117;  // a code without a text of its own
      return PlaceResult::kFailed;
    }
    return MemoryFileSystem::Place(staged, target, replaces, error);
  }
};

TEST(FailureReasonTest, EveryFailedLineGetsItsReasonOnStandardError) {
  FailingFileSystem file_system;
  FlatTree(file_system, {u"a.txt", u"weg.txt", u"voll.txt", u"seltsam.txt"});
  file_system.AddFolder(u"\\dst\\a.txt");  // a folder where the copy goes
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false);
  // Standard output keeps its exact form.
  EXPECT_EQ(run.output, kHeader + Line("\\src\\a.txt", "Fehler!") + Line("\\src\\weg.txt", "Fehler!") +
                            Line("\\src\\voll.txt", "Fehler!") + Line("\\src\\seltsam.txt", "Fehler!") +
                            "Dateien: 4, Kopiert: 0, Fehler: 4\r\n");
  EXPECT_EQ(run.errors,
            "  Ist ein Ordner\r\n"
            "  Datei nicht gefunden\r\n"
            "  Kein Platz mehr auf dem Ziel\r\n"
            "  Systemfehler 1117\r\n");
}

TEST(FailureReasonTest, DataPlacedWithoutTheirTimeOrAttributesSayWhatDidNotArrive) {
  FailingFileSystem file_system;
  FlatTree(file_system, {u"zeit.txt", u"attribute.txt", u"gut.txt"});
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false);
  EXPECT_EQ(run.output, kHeader + Line("\\src\\zeit.txt", "Fehler!") + Line("\\src\\attribute.txt", "Fehler!") +
                            Line("\\src\\gut.txt") + "Dateien: 3, Kopiert: 1, Fehler: 2\r\n");
  EXPECT_EQ(run.errors,
            "  Änderungszeit vom Ziel nicht übernommen\r\n"
            "  Attribute vom Ziel nicht übernommen\r\n");
  // The data are in place all the same.
  for (const char16_t* name : {u"\\dst\\zeit.txt", u"\\dst\\attribute.txt", u"\\dst\\gut.txt"}) {
    EXPECT_EQ(file_system.StatusOf(name).kind, FileSystem::Kind::kFile) << TextToUtf8(name);
  }
}

// A process that may open only a few files: a source is not opened while
// `open` staged copies hold theirs.
class FewOpenFilesFileSystem : public MemoryFileSystem {
 public:
  // Its copies stay staged until their turn, each holding its file.
  explicit FewOpenFilesFileSystem(int open) : open_(open) { places_ahead = false; }
  std::unique_ptr<Source> Open(TextView path, bool special, uint32_t& error) override {
    most_held = std::max(most_held, staged_alive.load());
    if (staged_alive.load() >= open_) {
      ++refused;
      error = platform::kErrTooManyOpenFiles;
      return nullptr;
    }
    return MemoryFileSystem::Open(path, special, error);
  }
  int most_held = 0;
  int refused = 0;

 private:
  const int open_;
};

std::string FlatLines(const std::vector<const char16_t*>& names, const std::string& status = "OK.") {
  std::string lines;
  for (const char16_t* name : names) lines += Line("\\src\\" + TextToUtf8(name), status);
  return lines;
}

const std::vector<const char16_t*> kTwelveFiles = {u"a", u"b", u"c", u"d", u"e", u"f",
                                                   u"g", u"h", u"i", u"j", u"k", u"l"};

TEST(OpenFilesTest, CopiesRunAheadOnlyAsFarAsTheOpenFilesLeaveRoom) {
  FewOpenFilesFileSystem file_system(3);
  FlatTree(file_system, kTwelveFiles);
  // Copies end newest first: the later ones wait staged behind the oldest.
  ScriptedRunner runner(file_system, 8, /*newest_first=*/true);
  runner.held_at_most = 3;
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", &runner);
  EXPECT_EQ(run.output, kHeader + FlatLines(kTwelveFiles) + "Dateien: 12, Kopiert: 12, Fehler: 0\r\n");
  EXPECT_EQ(file_system.refused, 0) << "no open ever failed";
  EXPECT_LE(file_system.most_held, 2);
  EXPECT_LE(runner.most_under_way, 3u);
}

TEST(OpenFilesTest, ACopyThatCanOpenNoFileBesideOthersIsCopiedOnceFewerAreHeld) {
  FewOpenFilesFileSystem file_system(3);
  FlatTree(file_system, kTwelveFiles);
  ScriptedRunner runner(file_system, 8, /*newest_first=*/true);
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", &runner);
  EXPECT_EQ(run.output, kHeader + FlatLines(kTwelveFiles) + "Dateien: 12, Kopiert: 12, Fehler: 0\r\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_GT(file_system.refused, 0) << "the run ahead met the limit";
  EXPECT_EQ(file_system.staged_alive.load(), 0);
}

TEST(OpenFilesTest, ACopyThatCanOpenNoFileAloneFails) {
  FewOpenFilesFileSystem file_system(0);
  FlatTree(file_system, {u"a", u"b", u"c"});
  ScriptedRunner runner(file_system, 8, /*newest_first=*/true);
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", &runner);
  EXPECT_EQ(run.output, kHeader + FlatLines({u"a", u"b", u"c"}, "Fehler!") + "Dateien: 3, Kopiert: 0, Fehler: 3\r\n");
  EXPECT_EQ(run.errors, "  Zu viele offene Dateien\r\n  Zu viele offene Dateien\r\n  Zu viele offene Dateien\r\n");
}

// The first copy of "voll.txt" finds no room beside the others; alone it
// fits.
class RoomOnceFileSystem : public MemoryFileSystem {
 public:
  StageResult Stage(Source& source, TextView target, CopyControl& control, std::unique_ptr<Staged>& staged,
                    uint32_t& error) override {
    if (TextToUtf8(target) == "\\dst\\voll.txt" && !full_once_) {
      full_once_ = true;
      error = platform::kErrDiskFull;
      return StageResult::kFailed;
    }
    return MemoryFileSystem::Stage(source, target, control, staged, error);
  }

 private:
  bool full_once_ = false;
};

TEST(SpecialFilesTest, AnEntryListedAsSpecialIsOpenedAsSuchOnEveryTry) {
  // The device after voll.txt is copied beside it, stopped when voll.txt
  // finds no room, and copied again after it: never opened as a file.
  for (const bool made_by_run : {false, true}) {
    SCOPED_TRACE(made_by_run ? "into a folder the run makes" : "into a folder that was there");
    RoomOnceFileSystem file_system;
    file_system.AddFolder(u"\\src");
    if (!made_by_run) file_system.AddFolder(u"\\dst");
    file_system.AddFile(u"\\src\\voll.txt", "v");
    file_system.AddFile(u"\\src\\geraet", "", platform::kAttrSpecial);
    file_system.AddFile(u"\\src\\z.txt", "z");
    ScriptedRunner runner(file_system, 4);
    const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", &runner);
    EXPECT_EQ(run.output, kHeader + Line("\\src\\voll.txt") + Line("\\src\\geraet") + Line("\\src\\z.txt") +
                              "Dateien: 3, Kopiert: 3, Fehler: 0\r\n");
    const std::vector<std::string> device_opens = {"\\src\\geraet (special)", "\\src\\geraet (special)"};
    std::vector<std::string> opened;
    for (const std::string& open : file_system.opens) {
      if (open.find("geraet") != std::string::npos) opened.push_back(open);
    }
    EXPECT_EQ(opened, device_opens) << "tried twice, each time as what the listing showed";
  }
}

TEST(FailureReasonTest, AFolderThatCannotBeReadIsAFailedLineOfItsOwn) {
  MemoryFileSystem file_system;
  file_system.AddFolder(u"\\src");
  file_system.AddFile(u"\\src\\a.txt", "a");
  file_system.AddFolder(u"\\src\\zu");
  file_system.AddFile(u"\\src\\zu\\b.txt", "b");
  file_system.AddFolder(u"\\src\\zu\\tief");
  file_system.AddFolder(u"\\src\\z");
  file_system.AddFile(u"\\src\\z\\c.txt", "c");
  file_system.AddFolder(u"\\dst");
  // Refuses only the listing; the folder itself is still found in \src, so the walk enters it and
  // fails there.
  file_system.RefuseListing(u"\\src\\zu");
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", true);
  // The folder is one error and gets a line of another form. b.txt and tief lie below it and stay
  // unknown, so neither is counted or mentioned, and the walk goes on with z.
  EXPECT_EQ(run.output, "Unterverzeichnisse: Ja\r\nKopiere Dateien \"*.*\" von Ordner \"\\src\\\" nach \"\\dst\\\"...\r\n" +
                            Line("\\src\\a.txt") + "Lese Ordner \"\\src\\zu\\\"...Fehler!\r\n" +
                            Line("\\src\\z\\c.txt") + "Dateien: 2, Kopiert: 2, Fehler: 1\r\n");
  EXPECT_EQ(run.errors, "  Zugriff verweigert\r\n");
}

}  // namespace
}  // namespace quenda

namespace quenda {
namespace {

TEST(CopyRunnerTest, TheOpenFilesBoundTheThreadsAndTheCopiesHeld) {
  const struct {
    size_t limit;
    size_t wanted;
    size_t copiers;
    size_t held;
  } rows[] = {
      // No limit: as many as wanted, no bound.
      {0, 8, 8, CopyRunner::kNoOpenFileBound},
      // Each copier holds four files beside its copy's temporary file, and
      // ten are kept for the rest of the process.
      {1024, 8, 8, 1024 - 10 - 8 * 4},
      {128, 8, 8, 128 - 10 - 8 * 4},
      {128, 4, 4, 128 - 10 - 4 * 4},
      {40, 8, 6, 40 - 10 - 6 * 4},
      {16, 8, 1, 16 - 10 - 4},
      // Too few for any: one copier and one copy all the same.
      {12, 8, 1, 1},
      {3, 8, 1, 1},
      {0, 0, 1, CopyRunner::kNoOpenFileBound},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.limit) + " " + std::to_string(row.wanted));
    const OpenFileBudget budget = BudgetOfOpenFiles(row.limit, row.wanted);
    EXPECT_EQ(budget.copiers, row.copiers);
    EXPECT_EQ(budget.held, row.held);
  }
}

TEST(CopyRunnerTest, APoolStartsNoMoreThreadsThanTheOpenFilesLeaveRoomFor) {
  MemoryFileSystem file_system;
  FlatTree(file_system, {u"a.txt", u"b.txt", u"c.txt"});
  for (const size_t limit : {size_t{0}, size_t{16}, size_t{128}}) {
    SCOPED_TRACE(limit);
    int started = 0;
    const ThreadStarter starter = [&](std::function<void()> body) {
      ++started;
      return std::thread(std::move(body));
    };
    const std::unique_ptr<CopyRunner> runner = MakeThreadRunner(file_system, 8, starter, limit);
    EXPECT_EQ(started, static_cast<int>(BudgetOfOpenFiles(limit, 8).copiers));
    EXPECT_EQ(runner->HeldAtMost(), BudgetOfOpenFiles(limit, 8).held);
    const std::unique_ptr<CopyRunner> inline_runner = MakeInlineRunner(file_system, nullptr, limit);
    EXPECT_EQ(inline_runner->HeldAtMost(), BudgetOfOpenFiles(limit, 1).held);
  }
}

TEST(CopyRunnerTest, AShareGetsMoreCopiesAtOnceThanALocalDisk) {
  const size_t local = CopyJobsWanted(nullptr, nullptr, false);
  const size_t remote = CopyJobsWanted(nullptr, nullptr, true);
  EXPECT_GE(local, 2u);
  EXPECT_LE(local, 8u);
  EXPECT_GE(remote, 4u);
  EXPECT_LE(remote, 16u);
  EXPECT_GT(remote, local);  // a share waits: more copies keep it busy
  // A number asked for holds for either.
  EXPECT_EQ(CopyJobsWanted("5", nullptr, true), 5u);
  EXPECT_EQ(CopyJobsWanted("5", nullptr, false), 5u);
}

TEST(CopyRunnerTest, TheDefaultFollowsTheProcessorsTheProcessMayUse) {
  const struct {
    size_t processors;
    size_t local;
    size_t remote;
  } rows[] = {
      {1, 2, 4}, {2, 2, 4}, {3, 3, 6}, {4, 4, 8}, {6, 6, 12}, {8, 8, 16}, {15, 8, 16}, {64, 8, 16},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.processors);
    EXPECT_EQ(DefaultCopyJobs(row.processors, false), row.local);
    EXPECT_EQ(DefaultCopyJobs(row.processors, true), row.remote);
  }
  EXPECT_EQ(CopyJobsWanted(nullptr, nullptr, false), DefaultCopyJobs(platform::UsableProcessors(), false));
}

TEST(CopyRunnerTest, OddJobSettingsAreNamedAndReplaced) {
  // Taken from the function itself, since the number used without a setting differs between
  // machines.
  const size_t fallback = CopyJobsWanted(nullptr);
  const struct {
    const char* setting;
    // A number above the range is cut to the limit, so "65" gives 64, while text that is no usable
    // number falls back to the default: "4x" is not read as 4, and twenty nines, more than 64 bits
    // can hold, are not cut to 64. Both cases warn.
    size_t jobs;
    bool warned;
  } rows[] = {
      {"5", 5, false},      {"64", 64, false},    {"65", 64, true},
      {"0", fallback, true}, {"-1", fallback, true}, {"abc", fallback, true},
      {"4x", fallback, true}, {"", fallback, true},  {"99999999999999999999", fallback, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting);
    // New for each row, so that text left from an earlier setting cannot pass for a warning.
    Text warning;
    EXPECT_EQ(CopyJobsWanted(row.setting, &warning), row.jobs);
    EXPECT_EQ(!warning.empty(), row.warned);
    if (row.warned) {
      // The message quotes the setting as it was given and names the number really used, so it has
      // to be built after the fallback or the limit has been applied.
      EXPECT_EQ(TextToUtf8(warning), std::string("QUENDA_JOBS=\"") + row.setting + "\" ist keine Zahl von 1 bis 64, es werden " +
                                         std::to_string(row.jobs) + " Kopien gleichzeitig gemacht.");
    }
  }
}

// The looks at files by themselves below folder, in order.
std::vector<std::string> LooksBelow(const MemoryFileSystem& file_system, const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& path : file_system.looks) {
    if (path.compare(0, folder.size(), folder) == 0 && path.find(".txt") != std::string::npos) found.push_back(path);
  }
  return found;
}

TEST(TargetListingTest, AFoundTargetFolderIsListedOnceAndOnlyNamesThereAreLookedAt) {
  // \dst holds a.txt (unchanged), b.txt (older) and l.txt (a link, where
  // the listing tells sizes and times); c.txt and d.txt are new. Only names
  // the listing showed are looked at, and none of them where the listing
  // tells what /D compares, but the link, which is told as what it is.
  const struct {
    bool listing_tells;
    CollisionPolicy policy;
    std::vector<std::string> target_looks;
    std::vector<std::string> source_looks;
  } rows[] = {
      {false, CollisionPolicy::kNewer, {"\\dst\\a.txt", "\\dst\\b.txt", "\\dst\\l.txt"},
       {"\\src\\a.txt", "\\src\\b.txt", "\\src\\l.txt"}},
      {false, CollisionPolicy::kIgnore, {"\\dst\\a.txt", "\\dst\\b.txt", "\\dst\\l.txt"}, {}},
      {true, CollisionPolicy::kNewer, {"\\dst\\l.txt"}, {}},
      {true, CollisionPolicy::kIgnore, {"\\dst\\l.txt"}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.listing_tells) + " " + std::to_string(static_cast<int>(row.policy)));
    MemoryFileSystem file_system;
    FlatTree(file_system, {u"a.txt", u"b.txt", u"c.txt", u"d.txt", u"l.txt"});
    file_system.listing_tells = row.listing_tells;
    for (const char16_t* name : {u"a.txt", u"b.txt", u"l.txt"}) {
      file_system.SetTime(Text(u"\\src\\") + name, {3000, 0});
      file_system.AddFile(Text(u"\\dst\\") + name, TextToUtf8(name),
                          platform::kAttrArchive | (name[0] == u'l' ? platform::kAttrReparsePoint : 0));
      file_system.SetTime(Text(u"\\dst\\") + name, name[0] == u'b' ? platform::ExactTime{1000, 0} : platform::ExactTime{3000, 0});
    }
    file_system.looks.clear();
    const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", nullptr, row.policy);
    EXPECT_EQ(LooksBelow(file_system, "\\dst\\"), row.target_looks);
    EXPECT_EQ(LooksBelow(file_system, "\\src\\"), row.source_looks);
    // /D shows only the file it replaces, /I a line for each one left alone.
    const bool newer = row.policy == CollisionPolicy::kNewer;
    const std::string left = newer ? "" : "OK.\r\n";
    EXPECT_EQ(run.output, kHeader + left + (newer ? Line("\\src\\b.txt") : left) + Line("\\src\\c.txt") +
                              Line("\\src\\d.txt") + left + "Dateien: 5, Kopiert: " + (newer ? "3" : "2") +
                              ", Fehler: 0\r\n");
  }
}

TEST(TargetListingTest, ANameMadeAfterTheListingIsNotReplaced) {
  // d.txt appears in \dst while c.txt is copied, after \dst was listed:
  // the copy of d.txt does not take its place, whatever the policy.
  for (const CollisionPolicy policy : {CollisionPolicy::kNewer, CollisionPolicy::kOverwrite}) {
    SCOPED_TRACE(static_cast<int>(policy));
    MemoryFileSystem file_system;
    FlatTree(file_system, {u"c.txt", u"d.txt"});
    file_system.SetTime(u"\\src\\d.txt", {3000, 0});
    file_system.on_copy = [&file_system](const std::string& source) {
      if (source == "\\src\\c.txt") file_system.AddFile(u"\\dst\\d.txt", "fremd");
    };
    const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", nullptr, policy);
    EXPECT_EQ(run.output, kHeader + Line("\\src\\c.txt") + Line("\\src\\d.txt", "Fehler!") +
                              "Dateien: 2, Kopiert: 1, Fehler: 1\r\n");
    EXPECT_EQ(file_system.Find(u"\\dst\\d.txt")->data, "fremd");
  }
}

TEST(TargetListingTest, ANameTheRunPlacedAfterTheListingIsLookedAtByItself) {
  // a.txt is there: its copy takes a_2.txt, which the listing did not show;
  // the source's own a_2.txt then finds that name taken and is numbered.
  MemoryFileSystem file_system;
  FlatTree(file_system, {u"a.txt", u"a_2.txt"});
  file_system.AddFile(u"\\dst\\a.txt", "alt");
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", nullptr, CollisionPolicy::kRename);
  EXPECT_EQ(run.output, kHeader + Line("\\src\\a.txt") + Line("\\src\\a_2.txt") + "Dateien: 2, Kopiert: 2, Fehler: 0\r\n");
  EXPECT_EQ(file_system.Find(u"\\dst\\a.txt")->data, "alt");
  EXPECT_EQ(file_system.Find(u"\\dst\\a_2.txt")->data, "a.txt");
  ASSERT_NE(file_system.Find(u"\\dst\\a_2_2.txt"), nullptr);
  EXPECT_EQ(file_system.Find(u"\\dst\\a_2_2.txt")->data, "a_2.txt");
}

TEST(TargetListingTest, WithoutLetterCaseANameBeyondAsciiIsLookedAtByItself) {
  // The folder ignores letter case: "ÄPFEL.txt" is the listed "äpfel.txt",
  // which the listing's own comparison of ASCII letters cannot tell.
  MemoryFileSystem file_system(/*case_free=*/true);
  FlatTree(file_system, {u"ÄPFEL.txt"});
  file_system.AddFile(u"\\dst\\äpfel.txt", "alt");
  const RunResult run = RunJob(file_system, u"\\src\\*.*", u"\\dst\\", false, "", nullptr, CollisionPolicy::kIgnore);
  EXPECT_EQ(run.output, kHeader + "OK.\r\nDateien: 1, Kopiert: 0, Fehler: 0\r\n");
  EXPECT_EQ(file_system.Find(u"\\dst\\äpfel.txt")->data, "alt");
  EXPECT_TRUE(file_system.copies.empty());
}

}  // namespace
}  // namespace quenda
