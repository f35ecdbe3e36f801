// A runner that finds out, while the run goes on, whether copies side by side
// pay on this machine and this target, and copies one at a time where they
// do not. On a busy processor, or a target where every step is quick, the
// hand-overs between threads cost more than the copies side by side bring;
// on a share, where every step waits, they bring much. The answer can change
// during a run (other work starts or ends), so it is asked again now and
// then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/copy_runner.h"

namespace quenda {

// Nanoseconds on a clock that only goes forward.
using RunnerClock = std::function<int64_t()>;

// How the choice is made: each way is timed over `probe` copies when it is
// tried (a trial ends sooner, lost, once it has taken as long as the other
// way took for as many, or, a quarter of that time in, when it has copied
// less than four fifths of what the other way would have); the faster way
// then copies `hold` copies before the other is tried again.
struct RunnerChoiceSteps {
  size_t probe = 1000;
  size_t hold = 20000;
};

// Copies through side_by_side (several at once) or one_at_a_time (on the
// job's thread, when the job waits), whichever copied more files per second
// when last timed; one at a time takes over from side by side only after it
// has won two trials in a row (side by side timed again in between). Starts
// side by side with `probe` copies that are not timed: the start of a run
// (its first folders made, the first looks at the target, the threads'
// first work) would weigh on whichever way it timed and make one at a time
// look faster than it is. A way is timed from its first copy
// started once the other way has none under way, to the end of its
// `probe`-th copy. Copies of either way may be under way while the job
// switches: every copy is reported by the runner that took it.
std::unique_ptr<CopyRunner> MakeChoosingRunner(std::unique_ptr<CopyRunner> side_by_side,
                                               std::unique_ptr<CopyRunner> one_at_a_time, RunnerClock clock,
                                               RunnerChoiceSteps steps = {});

// The steady clock of the system.
RunnerClock SteadyRunnerClock();

}  // namespace quenda
