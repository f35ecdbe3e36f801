// The end of a run that waits for its data to reach the disk: the summary
// is shown only once everything the run placed is on every target file
// system's disk, and says so.
#pragma once

#include <cstdint>
#include <functional>

#include "app/status_printer.h"

namespace quenda {

enum class DurableWait {
  kDone,     // everything is on the disk (or nothing waited)
  kFailed,   // a sync failed: error holds its system error code
  kGivenUp,  // the user ended the wait (Escape, Ctrl+C)
};

// Runs durability (FileSystem::Durability; empty: nothing waits) on a
// thread of its own and waits for it, showing on a console that it waits,
// and polling stop a few times a second: true from it ends the wait at
// once, the sync going on beside the end of the program.
DurableWait WaitUntilDurable(std::function<uint32_t()> durability, StatusPrinter& printer,
                             const std::function<bool()>& stop, uint32_t& error);

}  // namespace quenda
