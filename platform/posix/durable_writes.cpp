// How the data a run writes reach the disk on POSIX systems
// (durable_writes.h). Linux's own disk file systems are made durable one
// whole file system at a time (syncfs, on a folder of it held open, by a
// thread of its own): a copy without a name takes its name at once and its
// exact time in the round after its data were synced; any other copy takes
// its name once a round has covered it; and two rounds end the run. On FUSE,
// shares and NFS a sync of the file system does not reach the server, so
// each file is flushed (fsync) by the thread that copied it; tmpfs and
// ramfs hold nothing that a sync would keep.
#include "platform/durable_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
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
  Durability() : rounds_([this](uint64_t upto) { return Round(upto); }) {}

  // The way of the file system of the open file fd in folder; noted on the
  // first file of each.
  Way WayFor(int fd, const std::string& folder) {
    struct stat info {};
    // A file that cannot be looked at is flushed on its own.
    if (fstat(fd, &info) != 0) return Way::kEachFile;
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

  // One round: the sync, then the exact times of the copies whose data it
  // has made durable (the next round makes those durable in turn).
  uint32_t Round(uint64_t upto) {
    // This sync makes the times given since the last one durable.
    times_unsynced_.store(false);
    uint32_t error = SyncAll();
    std::vector<Waiting> due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; i < waiting_.size();) {
        if (waiting_[i].ticket <= upto) {
          due.push_back(waiting_[i]);
          waiting_[i] = waiting_.back();
          waiting_.pop_back();
        } else {
          ++i;
        }
      }
    }
    if (!due.empty()) times_unsynced_.store(true);
    for (const Waiting& file : due) {
      // A sync that failed may have lost the data: the copy keeps the
      // time that tells so.
      if (error == 0 && !SetTime(file.fd, file.time)) error = kErrNotDurable;
      close(file.fd);
    }
    return error;
  }

 public:
  // Gives the open file fd, named already, its exact time once a sync has
  // made its data durable; false where it cannot wait (no descriptor left
  // to hold it by): the caller waits and sets the time itself.
  bool TimeOnceDurable(int fd, const FileTime& time, uint64_t ticket) {
    const int held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.push_back(Waiting{held, time, ticket});
    const size_t most = MostWaiting();
    // Half the room taken: a round is asked for; all of it: the caller
    // waits for a round that gives every waiting copy its time.
    const bool ask = waiting_.size() * 2 >= most;
    while (waiting_.size() >= most) {
      lock.unlock();
      rounds_.Wait(rounds_.Last());
      lock.lock();
    }
    lock.unlock();
    if (ask) rounds_.Ask(ticket);
    return true;
  }

  // Whether copies still wait for their exact times, or got them after
  // the last sync.
  bool TimesWaiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !waiting_.empty() || times_unsynced_.load();
  }

 private:
  static bool SetTime(int fd, const FileTime& time) {
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time.ticks);
    times[1].tv_nsec = time.nanoseconds;
    return futimens(fd, times) == 0;
  }

  // How many copies may wait for their times at once, each holding a
  // descriptor: an eighth of what the process may hold open, no more than
  // 1,024.
  static size_t MostWaiting() {
    static const size_t most = [] {
      const long open_max = sysconf(_SC_OPEN_MAX);
      const size_t eighth = open_max > 0 ? static_cast<size_t>(open_max) / 8 : 4;
      return eighth < 2 ? size_t{2} : eighth > 1024 ? size_t{1024} : eighth;
    }();
    return most;
  }

  struct Waiting {
    int fd;
    FileTime time;
    uint64_t ticket;
  };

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
  std::vector<Waiting> waiting_;
  std::atomic<bool> times_unsynced_{false};
  SyncRounds rounds_;
};

// Lives until the process ends: a wait given up may still run beside the
// end of the process.
Durability& TheDurability() {
  static Durability* const durability = new Durability();
  return *durability;
}

}  // namespace

DurableWay WayToDisk(FileStream& stream, TextView folder) {
  const int fd = static_cast<int>(stream.NativeHandle());
  if (fd < 0) return DurableWay::kNothing;
  thread_local std::string system_folder;
  posix::ToSystemPath(folder, system_folder);
  if (system_folder.empty()) system_folder = ".";
  switch (TheDurability().WayFor(fd, system_folder)) {
    case Way::kNone:
      return DurableWay::kNothing;
    case Way::kWholeSystem:
      return DurableWay::kWholeSystem;
    case Way::kEachFile:
      break;
  }
  return DurableWay::kEachFile;
}

uint32_t FlushFile(FileStream& stream, TextView path) {
  (void)path;
  const int fd = static_cast<int>(stream.NativeHandle());
  if (fd < 0) return kErrSuccess;
  while (fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // A file system without the call keeps nothing it could flush.
    if (errno == EINVAL || errno == EROFS || errno == ENOSYS) return kErrSuccess;
    // Room is room, as at a write; a share that went away (its network
    // errors, and EIO on FUSE and shares) is waited for as at a write.
    switch (errno) {
      case ENOSPC:
      case EDQUOT:
      case EIO:
      case ENOTCONN:
      case EHOSTDOWN:
      case EHOSTUNREACH:
      case ENETDOWN:
      case ENETUNREACH:
      case ETIMEDOUT:
      case ECONNRESET:
      case ESTALE:
        return posix::MapErrno(errno);
      default:
        return kErrNotDurable;
    }
  }
  return kErrSuccess;
}

DurableTicket DataWritten() { return TheDurability().Rounds().Written(); }

DurableTicket TicketOfWrittenData(TextView folder) {
  (void)folder;
  return TheDurability().Rounds().Last();
}

void AskDurable(DurableTicket ticket) {
  if (ticket != 0) TheDurability().Rounds().Ask(ticket);
}

bool IsDurable(DurableTicket ticket) { return ticket == 0 || TheDurability().Rounds().Covered(ticket); }

uint32_t WaitDurable(DurableTicket ticket) {
  if (ticket == 0) return kErrSuccess;
  return TheDurability().Rounds().Wait(ticket);
}

uint32_t MakeWrittenDurable() {
  if (!TheDurability().Pending()) return kErrSuccess;
  // The data, with the exact times of the copies they made durable; then
  // those times.
  const uint32_t error = TheDurability().Rounds().WaitAll();
  if (!TheDurability().TimesWaiting()) return error;
  const uint32_t times = TheDurability().Rounds().WaitAll();
  return error != 0 ? error : times;
}

bool StandInTime(const FileTime& exact, FileTime& stand_in) {
  // A day before: older than the source by more than any file system's
  // step, and not before 1980, which FAT cannot hold.
  constexpr int64_t kDay = 86400;
  constexpr int64_t kFirstFatTime = 315532800 + kDay;
  if (exact.ticks - kDay < kFirstFatTime) return false;
  stand_in = FileTime{exact.ticks - kDay, exact.nanoseconds};
  return true;
}

bool TimeOnceDurable(FileStream& stream, const FileTime& time, DurableTicket ticket) {
  const int fd = static_cast<int>(stream.NativeHandle());
  return fd >= 0 && ticket != 0 && TheDurability().TimeOnceDurable(fd, time, ticket);
}

bool DurableWritesPending() { return TheDurability().Pending(); }

}  // namespace quenda::platform
