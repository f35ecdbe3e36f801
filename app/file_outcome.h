// What became of one file of the run.
#pragma once

namespace quenda {

enum class FileOutcome {
  kCopied,      // data, last-write time and attributes arrived
  kSkipped,     // an existing target was left alone (policy or answer)
  kUnchanged,   // an existing target at least as new was left alone (/D): no line
  kCancelled,   // the user ended the run at this file (its prompt, or Escape within its copy)
  kDataFailed,  // the data could not be copied; the target is as it was
  kNotCarried,  // the data arrived, the last-write time or attributes did not
};

}  // namespace quenda
