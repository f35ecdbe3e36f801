// How the data a run writes reach the disk on POSIX systems
// (durable_writes.h). Linux's own disk file systems are made durable one
// whole file system at a time (syncfs, on a folder of it held open): before
// a batch of copies takes its names, and at the end of the run. On FUSE,
// shares and NFS a sync of the file system does not reach the server, so
// each file is flushed (fsync) by the thread that copied it; tmpfs and
// ramfs hold nothing that a sync would keep.
#include "platform/durable_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/file_system_types.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/run_folders.h"
#include "platform/sync_rounds.h"
#include "platform/threads.h"

namespace quenda::platform {

namespace {

enum class Way { kNone, kWholeSystem, kEachFile };

// How a file system of a statfs type is made durable.
Way WayOf(unsigned long type) {
  constexpr unsigned long kTmpfs = 0x01021994;
  constexpr unsigned long kRamfs = 0x858458f6;
  if (type == kTmpfs || type == kRamfs) return Way::kNone;
  return posix::IsRemote(type) ? Way::kEachFile : Way::kWholeSystem;
}

// The file systems noted, each with a folder of it held open for its sync.
struct Noted {
  dev_t device;
  Way way;
  int folder;  // -1 where none is held
};

class Durability {
 public:
  Durability() : rounds_([this] { return SyncAll(); }) {}

  // The way of the file system of the open file fd in folder; noted on the
  // first file of each.
  Way WayFor(int fd, const std::string& folder, uint32_t& error) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
      error = posix::MapErrno(errno);
      return Way::kNone;
    }
    thread_local dev_t last_device = 0;
    thread_local Way last_way = Way::kNone;
    thread_local bool last_known = false;
    if (last_known && last_device == info.st_dev) return last_way;
    const Way way = Note(fd, info.st_dev, folder);
    last_device = info.st_dev;
    last_way = way;
    last_known = true;
    return way;
  }

  SyncRounds& Rounds() { return rounds_; }

  bool Pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Noted& noted : noted_) {
      if (noted.way == Way::kWholeSystem) return true;
    }
    return false;
  }

 private:
  Way Note(int fd, dev_t device, const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Noted& noted : noted_) {
      if (noted.device == device) return noted.way;
    }
    struct statfs system {};
    Way way = fstatfs(fd, &system) == 0 ? WayOf(static_cast<unsigned long>(system.f_type)) : Way::kEachFile;
    int held = -1;
    if (way == Way::kWholeSystem) {
      held = posix::AtHeldFolder(folder, [](const char* self) {
        return open(self, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      });
      // Without a handle of the whole system, each file on its own.
      if (held < 0) way = Way::kEachFile;
    }
    noted_.push_back(Noted{device, way, held});
    // The syncs run on a thread of their own, beside the thread that names
    // the copies; it lives as long as the process.
    if (way == Way::kWholeSystem && !serving_) {
      serving_ = true;
      StartWorkerThread([this] { rounds_.Serve(); }).detach();
    }
    return way;
  }

  uint32_t SyncAll() {
    std::vector<int> folders;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Noted& noted : noted_) {
        if (noted.folder >= 0) folders.push_back(noted.folder);
      }
    }
    uint32_t error = 0;
    for (const int folder : folders) {
      if (syncfs(folder) != 0 && error == 0) error = kErrNotDurable;
    }
    return error;
  }

  std::mutex mutex_;
  std::vector<Noted> noted_;
  bool serving_ = false;
  SyncRounds rounds_;
};

// Lives until the process ends: a wait given up may still run beside the
// end of the process.
Durability& TheDurability() {
  static Durability* const durability = new Durability();
  return *durability;
}

}  // namespace

uint32_t FileWritten(FileStream& stream, TextView folder, TextView path, DurableTicket& ticket) {
  (void)path;
  ticket = 0;
  const int fd = static_cast<int>(stream.NativeHandle());
  if (fd < 0) return kErrSuccess;
  thread_local std::string system_folder;
  posix::ToSystemPath(folder, system_folder);
  if (system_folder.empty()) system_folder = ".";
  uint32_t error = kErrSuccess;
  switch (TheDurability().WayFor(fd, system_folder, error)) {
    case Way::kNone:
      return error;
    case Way::kWholeSystem:
      ticket = TheDurability().Rounds().Written();
      return kErrSuccess;
    case Way::kEachFile:
      break;
  }
  while (fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // A file system without the call keeps nothing it could flush.
    if (errno == EINVAL || errno == EROFS || errno == ENOSYS) return kErrSuccess;
    // Room is room, as at a write.
    if (errno == ENOSPC || errno == EDQUOT) return posix::MapErrno(errno);
    return kErrNotDurable;
  }
  return kErrSuccess;
}

DurableTicket TicketOfWrittenData(TextView folder) {
  (void)folder;
  return TheDurability().Rounds().Last();
}

uint32_t WaitDurable(DurableTicket ticket) {
  if (ticket == 0) return kErrSuccess;
  return TheDurability().Rounds().Wait(ticket);
}

uint32_t MakeWrittenDurable() {
  if (!TheDurability().Pending()) return kErrSuccess;
  return TheDurability().Rounds().WaitAll();
}

bool DurableWritesPending() { return TheDurability().Pending(); }

}  // namespace quenda::platform
