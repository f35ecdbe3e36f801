/*
 * Sets what the source holds against what the copies have finished and turns both into the console
 * title. One worker thread walks the source folders and feeds the tally, the copies report through
 * NoteFileDone, and a second worker formats the counts on each tick. The tally is touched only
 * under mutex_, while searching folders and setting the title happen outside it, so a slow disk or
 * console does not hold up a copy that reports. On the way out the object is first unhooked from
 * NoteFileDone, then both threads are stopped and joined.
 */
#include "app/run_progress.h"

#include <chrono>
#include <vector>

#include "common/wildcard.h"
#include "platform/attributes.h"
#include "platform/console_title.h"
#include "platform/entries.h"
#include "platform/paths.h"
#include "platform/search.h"
#include "platform/threads.h"

namespace quenda {

namespace {

// How often the title may change: a few times a second.
constexpr int64_t kTickMs = 250;
// The rate is shown once the run has gone on this long.
constexpr int64_t kRateAfterMs = 1000;

// Null while no progress is shown; NoteFileDone then drops its report. There is room for one
// RunProgress at a time.
std::atomic<RunProgress*> g_shown{nullptr};

Text Grouped(int64_t count) {
  const Text digits = IntToText(count < 0 ? 0 : count);
  Text grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A dot goes in where the digits still to come are a multiple of three: 1234567 gets one with
    // 6 and one with 3 left, giving 1.234.567.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(u'.');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

struct Unit {
  double size;
  const char16_t* name;
};

// The unit a count of bytes is best told in (1000 steps, as disks count).
Unit UnitFor(int64_t bytes) {
  // The LL suffix makes the product 64 bits wide; in a 32-bit int it would overflow.
  if (bytes >= 1000LL * 1000 * 1000 * 1000) return {1e12, u"TB"};
  if (bytes >= 1000LL * 1000 * 1000) return {1e9, u"GB"};
  if (bytes >= 1000LL * 1000) return {1e6, u"MB"};
  // Smaller counts stay in KB as well: 500 bytes read 0,5 KB.
  return {1e3, u"KB"};
}

// One decimal, with a decimal comma.
Text Decimal(double value) {
  // Rounds to the nearest tenth for values from 0 up: 2.56 becomes 26 tenths, so 2,6. Working in
  // whole tenths carries 999.96 over to 1.000,0.
  const long long tenths = static_cast<long long>(value * 10 + 0.5);
  return Grouped(tenths / 10) + u"," + IntToText(tenths % 10);
}

// Minutes are padded only behind hours: 38 seconds give 0:38, 3725 give 1:02:05.
Text Duration(int64_t seconds) {
  const int64_t hours = seconds / 3600;
  const int64_t minutes = seconds / 60 % 60;
  const int64_t rest = seconds % 60;
  const auto two = [](int64_t n) { return (n < 10 ? u"0" : u"") + IntToText(n); };
  if (hours > 0) return IntToText(hours) + u":" + two(minutes) + u":" + two(rest);
  return IntToText(minutes) + u":" + two(rest);
}

}  // namespace

Text ProgressTitle(const ProgressCounts& counts) {
  // The copies can be ahead of the count; raising the found figures to the done ones keeps the
  // share at 100 or below.
  const int64_t files_found = std::max(counts.files_found, counts.files_done);
  const int64_t bytes_found = std::max(counts.bytes_found, counts.bytes_done);
  int64_t percent = 0;
  if (bytes_found > 0) {
    // Bytes decide where there are any, files only when all found so far are empty. The division
    // rounds down, so 100 appears only when everything found is done.
    percent = counts.bytes_done * 100 / bytes_found;
  } else if (files_found > 0) {
    percent = counts.files_done * 100 / files_found;
  }
  Text title = Format(u"Quenda %s % – %s von %s Dateien",
                      {IntToText(percent), Grouped(counts.files_done), Grouped(files_found)});
  const Unit unit = UnitFor(bytes_found);
  // Both figures use the total's unit: 100 MB of 2.6 GB read 0,1 von 2,6 GB.
  title += Format(u", %s von %s %s",
                  {Decimal(static_cast<double>(counts.bytes_done) / unit.size),
                   Decimal(static_cast<double>(bytes_found) / unit.size), unit.name});
  // The threshold also keeps the division below away from an elapsed time of 0.
  if (counts.elapsed_ms >= kRateAfterMs) {
    const double rate = static_cast<double>(counts.bytes_done) * 1000.0 / static_cast<double>(counts.elapsed_ms);
    const Unit rate_unit = UnitFor(static_cast<int64_t>(rate));
    title += Format(u", %s %s/s", {Decimal(rate / rate_unit.size), rate_unit.name});
    // The time left, once the count is complete and something has been done.
    if (counts.count_complete && counts.bytes_done > 0 && bytes_found > counts.bytes_done) {
      // With 1.7 GB left at 45 MB/s this gives 37.8 seconds, shown as 0:38. Bytes done above 0
      // keep the rate from being 0.
      const double left = static_cast<double>(bytes_found - counts.bytes_done) / rate;
      title += u", noch " + Duration(static_cast<int64_t>(left + 0.5));
    } else if (counts.count_complete && bytes_found == 0 && counts.files_done > 0 && files_found > counts.files_done) {
      // With only empty files the pace is taken from files: 30 of 120 done in 6000 ms leave 90 * 6
      // / 30 = 18 seconds.
      const double left = static_cast<double>(files_found - counts.files_done) * static_cast<double>(counts.elapsed_ms) /
                          1000.0 / static_cast<double>(counts.files_done);
      title += u", noch " + Duration(static_cast<int64_t>(left + 0.5));
    }
  }
  return title;
}

RunProgress::RunProgress(const CopyOptions& options) {
  // Without a usable console no thread starts, and shown_ stays false so that the destructor has
  // nothing to undo.
  if (!platform::BeginConsoleTitles()) return;
  shown_ = true;
  g_shown.store(this, std::memory_order_release);
  // Threads that take no signal: Ctrl+C, a stop and a continue are the
  // main thread's.
  counter_ = platform::StartWorkerThread(
      [this, root = options.SourceRoot(), mask = options.FileMask(), target = options.target_root,
       recurse = options.recurse] { Count(root, mask, target, recurse); });
  ticker_ = platform::StartWorkerThread([this] { Tick(); });
}

RunProgress::~RunProgress() {
  if (!shown_) return;
  // Stops later reports but does not wait for one already under way, so the copies must have ended
  // before this object goes.
  g_shown.store(nullptr, std::memory_order_release);
  counting_stop_.store(true, std::memory_order_relaxed);
  {
    // Set under the mutex, so that Tick cannot miss it between testing stop_ and going to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Both threads end before the title is given back; a late tick would otherwise overwrite it.
  ticker_.join();
  counter_.join();
  platform::EndConsoleTitles();
}

void ProgressTally::Counted(Text source, int64_t size) {
  ++counts_.files_found;
  counts_.bytes_found += size;
  // The copy came first: its bytes go straight to done, and no size is kept.
  if (done_uncounted_.erase(source) != 0) {
    counts_.bytes_done += size;
  } else {
    sizes_.emplace(std::move(source), size);
  }
}

void ProgressTally::CountComplete() {
  counts_.count_complete = true;
  // No size will come for these files any more; they stay counted as files, without bytes.
  done_uncounted_.clear();
}

void ProgressTally::Done(TextView source) {
  ++counts_.files_done;
  const auto counted = sizes_.find(Text(source));
  if (counted != sizes_.end()) {
    counts_.bytes_done += counted->second;
    sizes_.erase(counted);
  } else if (!counts_.count_complete) {
    // Remembered so that Counted can add the bytes once the walk gets there.
    done_uncounted_.insert(Text(source));
  }
}

void RunProgress::FileDone(TextView source) {
  std::lock_guard<std::mutex> lock(mutex_);
  tally_.Done(source);
}

void RunProgress::Count(Text source_root, Text mask, Text target_root, bool recurse) {
  // The walk of the copies' own order is no matter here: the folders are
  // counted one after the other, links to folders never entered, the
  // target folder passed over.
  const WildcardMask matcher(mask);
  // A stack of folders yet to be read, each ending in a separator because the pattern and the
  // names are appended directly.
  std::vector<Text> folders{source_root};
  while (!folders.empty() && !counting_stop_.load(std::memory_order_relaxed)) {
    const Text folder = std::move(folders.back());
    folders.pop_back();
    platform::FileSearch search;
    platform::SearchEntry entry;
    std::vector<std::pair<Text, int64_t>> files;
    for (bool found = search.First(folder + u"*.*", platform::kSearchAll, entry); found && !counting_stop_.load();
         found = search.Next(entry)) {
      if (entry.name == u"." || entry.name == u"..") continue;
      const bool special = (entry.attributes & platform::kAttrSpecial) != 0;
      if ((entry.attributes & platform::kAttrDirectory) != 0 && !special) {
        const Text below = folder + entry.name + u"\\";
        if (recurse && !platform::SamePath(below, target_root)) folders.push_back(below);
        continue;
      }
      if (!matcher.Matches(entry.name)) continue;
      const Text path = folder + entry.name;
      // Special entries count as files of 0 bytes and are not entered.
      files.emplace_back(path, special ? 0 : platform::QueryPath(path).size);
    }
    // One lock for a whole folder's files, taken after its search is over.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [path, size] : files) tally_.Counted(std::move(path), size);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A walk that was stopped may have missed files, so it must not claim a complete count.
  if (!counting_stop_.load()) tally_.CountComplete();
}

void RunProgress::Tick() {
  const auto start = std::chrono::steady_clock::now();
  Text shown;
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait gives up the mutex while it sleeps. It answers false when a tick has passed and true
  // once stop_ is set, which ends the loop.
  while (!wake_.wait_for(lock, std::chrono::milliseconds(kTickMs), [this] { return stop_; })) {
    tally_.SetElapsed(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    Text title = ProgressTitle(tally_.Counts());
    if (title == shown) continue;
    shown = title;
    // Copies can report while the console is written to; the next wait needs the lock back.
    lock.unlock();
    platform::ShowConsoleTitle(title);
    lock.lock();
  }
}

void NoteFileDone(TextView source) {
  if (RunProgress* progress = g_shown.load(std::memory_order_acquire)) progress->FileDone(source);
}

}  // namespace quenda
