// The registry of temporary files and its cleanup, the same on every
// platform; the states of a slot are described in the header.
#include "platform/temp_file_registry.h"
#include "platform/temp_file_registry_testing.h"

#include <atomic>

#include "platform/errors.h"

namespace quenda::platform {

namespace {

enum SlotState : int { kFree, kClaimed, kCreating, kSet, kTaken, kClosed };

struct Slot {
  std::atomic<int> state{kFree};
  // The thread that claimed it: a cleanup that interrupts that very thread
  // (a signal handler on it) cannot wait for its file.
  std::atomic<const void*> owner{nullptr};
  // Written by the owner while the slot is claimed; read by the cleanup
  // only once it has taken the slot.
  NativePath* path = nullptr;
};

// More than the copies that can be under way at once.
constexpr int kSlots = 256;
Slot g_slots[kSlots];
std::atomic<bool> g_cleanup_begun{false};
// Its address tells one thread from another, also inside a signal handler.
thread_local char t_thread_mark = 0;
std::atomic<TempFileHook> g_hook{nullptr};

static_assert(std::atomic<int>::is_always_lock_free, "the cleanup runs in a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "the cleanup runs in a signal handler");

void Step(TempFileStep step) {
  if (const TempFileHook hook = g_hook.load(std::memory_order_relaxed)) hook(step);
}

// The cleanup of one slot: closes it, waits for its file being made, or
// takes it and removes its file. false when a file it has taken could not
// be removed yet.
bool CleanUpSlot(Slot& slot) {
  bool told_wait = false;
  for (;;) {
    int state = slot.state.load();
    switch (state) {
      case kFree:
      case kClaimed:
        if (slot.state.compare_exchange_strong(state, kClosed)) return true;
        break;
      case kCreating:
        if (slot.owner.load() == &t_thread_mark) {
          // The cleanup runs on the thread that is making this file, which
          // it has interrupted: that thread never goes on (the process ends
          // after the cleanup), so whatever its call made is removed now.
          Step(TempFileStep::kCleanupTook);
          RemoveNativePath(*slot.path);
          slot.state.store(kClosed);
          return true;
        }
        if (!told_wait) Step(TempFileStep::kCleanupWaits);
        told_wait = true;
        PauseForCreation();
        break;
      case kSet:
        if (slot.state.compare_exchange_strong(state, kTaken)) Step(TempFileStep::kCleanupTook);
        break;
      case kTaken:
        // Taken by this cleanup, or by an earlier one that could not
        // remove the file: the path stays as it is from now on.
        if (!RemoveNativePath(*slot.path)) return false;
        slot.state.store(kClosed);
        return true;
      default:
        return true;
    }
  }
}

}  // namespace

uint32_t ClaimTempSlot(int& slot) {
  slot = -1;
  if (g_cleanup_begun.load()) return kErrRequestAborted;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kClaimed)) {
      g_slots[i].owner.store(&t_thread_mark);
      slot = i;
      return kErrSuccess;
    }
  }
  return g_cleanup_begun.load() ? kErrRequestAborted : kErrTooManyOpenFiles;
}

void SetTempSlotPath(int slot, TextView path) {
  // The slot's room for a path is kept from one file to the next: no
  // allocation for most files.
  SetNativePath(g_slots[slot].path, path);
}

bool BeginTempCreation(int slot) {
  Step(TempFileStep::kSlotClaimed);
  std::atomic<int>& state = g_slots[slot].state;
  int expected = kClaimed;
  if (!state.compare_exchange_strong(expected, kCreating)) return false;  // closed by the cleanup
  Step(TempFileStep::kMarkedCreating);
  // Marked first, looked second, while the cleanup marks itself begun
  // first and looks at the slots second: at least one of the two sees the
  // other. A cleanup that has begun is waiting for this slot, or will find
  // it claimed again and close it.
  if (g_cleanup_begun.load()) {
    state.store(kClaimed);
    return false;
  }
  Step(TempFileStep::kCreating);
  return true;
}

void EndTempCreation(int slot, bool created) {
  if (created) Step(TempFileStep::kCreated);
  g_slots[slot].state.store(created ? kSet : kClaimed);
}

void ReleaseTempSlot(int slot) {
  Slot& owned = g_slots[slot];
  int state = owned.state.load();
  // A set slot is claimed again first: the cleanup may take it until then.
  if (state == kSet && !owned.state.compare_exchange_strong(state, kClaimed)) return;
  if (state != kSet && state != kClaimed) return;  // closed or taken: the cleanup's
  int claimed = kClaimed;
  owned.state.compare_exchange_strong(claimed, kFree);
}

bool RemoveTempFilesAtEnd() {
  g_cleanup_begun.store(true);
  bool all_removed = true;
  for (Slot& slot : g_slots) {
    if (!CleanUpSlot(slot)) all_removed = false;
  }
  return all_removed;
}

bool TempFileCleanupBegun() { return g_cleanup_begun.load(); }

void SetTempFileHook(TempFileHook hook) { g_hook.store(hook); }

void ResetTempFileRegistry() {
  for (Slot& slot : g_slots) {
    DeleteNativePath(slot.path);
    slot.path = nullptr;
    slot.state.store(kFree);
  }
  g_cleanup_begun.store(false);
  g_hook.store(nullptr);
}

}  // namespace quenda::platform
