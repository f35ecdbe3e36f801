// The waits on a share told on standard error, where there is no console:
// one line when a wait begins and one when it ends. (On a console the line
// of the file under way shows them.) The lines are written on the job's
// thread, as every other output: one said on a copy's thread waits until
// the job looks at the wait (at least four times a second) or the run ends.
#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include "app/share_wait.h"
#include "common/text.h"

namespace quenda {

class ShareWaitLines {
 public:
  // The report for the run's share gate; empty on a console.
  ShareWaitReport Report();

  // On the job's thread: writes the lines said meanwhile.
  void Flush();

 private:
  void Say(Text line);

  const std::thread::id job_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::vector<Text> pending_;
};

}  // namespace quenda
