/*
 * Turns the share gate's callbacks into German lines for standard error: each is queued under a
 * mutex, and the queue is drained in order by Flush.
 */
#include "app/share_wait_lines.h"

#include "console/console.h"
#include "platform/share_errors.h"
#include "system/error_texts.h"

namespace quenda {

// The callbacks capture this, so the object must outlive every use of the report.
ShareWaitReport ShareWaitLines::Report() {
  if (!ConsoleState.Redirected) return {};
  ShareWaitReport report;
  report.begins = [this](uint32_t error, int64_t total_ms, TextView file) {
    // Unlike ends, begins gets no held flag, so the error is classified again here, with an empty
    // path.
    const bool held = platform::ClassifyPassingError(error, {}) == platform::PassingError::kFileHeld;
    const Text seconds = IntToText(total_ms / 1000);
    if (!held) {
      Say(Format(u"Keine Verbindung (%s), es wird bis zu %s s gewartet...", {ReasonText(error), seconds}));
    } else if (file.empty()) {
      Say(Format(u"%s, es wird bis zu %s s gewartet...", {ReasonText(error), seconds}));
    } else {
      // The file is named: the line of a copy held up may be far away.
      Say(Format(u"\"%s\": %s, es wird bis zu %s s gewartet...", {Text(file), ReasonText(error), seconds}));
    }
  };
  report.ends = [this](bool back, int64_t waited_ms, bool held) {
    // Whole seconds, rounded down: 1999 ms reads as 1.
    const Text seconds = IntToText(waited_ms / 1000);
    Say(!back  ? Format(u"Nach %s s nicht mehr gewartet.", {seconds})
        : held ? Format(u"Datei wieder frei nach %s s.", {seconds})
               : Format(u"Verbindung wieder da nach %s s.", {seconds}));
  };
  report.looked = [this] { Flush(); };
  return report;
}

void ShareWaitLines::Flush() {
  std::vector<Text> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty()) return;
    // Swapped out under the lock and written after it, so slow output does not block a copy's
    // thread in Say.
    lines.swap(pending_);
  }
  for (const Text& line : lines) WriteErrorLine(line);
}

void ShareWaitLines::Say(Text line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(line));
  }
  // Outside the lock's scope, since Flush locks the same non-recursive mutex.
  if (std::this_thread::get_id() == job_thread_) Flush();
}

}  // namespace quenda
