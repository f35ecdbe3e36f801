// The run's folders on POSIX systems (see platform/run_folders.h and
// platform/posix/run_folders.h): the two folders opened by their paths, and
// every folder below them reached from a held descriptor without following
// a link, with openat2's RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the
// kernel has it, one name at a time with O_NOFOLLOW otherwise.
#include "platform/posix/run_folders.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/posix/file_system_types.h"
#include "platform/posix/posix_util.h"
#include "platform/run_folders.h"

namespace quenda::platform::posix {

HeldFolderHandle::HeldFolderHandle(int descriptor) : fd(descriptor) {
  struct stat info {};
  if (fstat(fd, &info) == 0) {
    device = info.st_dev;
    index = info.st_ino;
  }
}

HeldFolderHandle::~HeldFolderHandle() {
  if (fd >= 0) close(fd);
}

namespace {

// A path without the "/" at its end; the root becomes "".
std::string_view WithoutTrailingDelimiters(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Whether openat2 is there to be used: the kernel may lack it (before 5.6)
// or a sandbox refuse it.
std::atomic<bool> openat2_refused{false};

// Opens the folder at rest (names below the folder base, no "." or ".."),
// through folders alone: a link or anything but a folder on the way or at
// its end gives kFolderReplacedErrno. The descriptor, or -1 with errno.
int OpenBelow(int base, std::string_view rest) {
  const std::string names(rest);
  if (!openat2_refused.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
      const long fd = syscall(SYS_openat2, base, names.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EAGAIN || errno == EINTR) continue;  // a rename raced the walk: asked again
      if (errno == ENOSYS || errno == EPERM) break;
      // A link (ELOOP), a file (ENOTDIR) or a way out (EXDEV) where a folder
      // was meant to be.
      if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) errno = kFolderReplacedErrno;
      return -1;
    }
    openat2_refused.store(true, std::memory_order_relaxed);
  }
  int at = base;
  size_t begin = 0;
  while (begin < names.size()) {
    size_t end = names.find('/', begin);
    if (end == std::string::npos) end = names.size();
    if (end > begin) {
      const std::string name = names.substr(begin, end - begin);
      // O_PATH with O_NOFOLLOW opens a link itself instead of failing: the
      // look at what was opened tells.
      const int fd = openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      const int saved = errno;
      struct stat info {};
      const bool folder = fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
      if (at != base) close(at);
      if (!folder) {
        if (fd >= 0) close(fd);
        errno = fd >= 0 || saved == ELOOP || saved == ENOTDIR ? kFolderReplacedErrno : saved;
        return -1;
      }
      at = fd;
    }
    begin = end + 1;
  }
  if (at == base) return fcntl(base, F_DUPFD_CLOEXEC, 0);
  return at;
}

// The run's folders and the folders reached below them, each by its path.
class Registry {
 public:
  void Hold(std::vector<std::string> folders) {
    std::vector<Anchor> anchors;
    for (std::string& folder : folders) {
      const std::string_view path = WithoutTrailingDelimiters(folder);
      const std::string open_path = path.empty() ? std::string("/") : std::string(path);
      const int fd = open(open_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue;
      // Threads gain an open of their own of each folder on the kernel's own
      // file systems, where they would contend for one; on a share or FUSE
      // each open costs a round trip instead.
      struct statfs system {};
      const bool local = fstatfs(fd, &system) == 0 && KeepsLetterCase(static_cast<unsigned long>(system.f_type));
      anchors.push_back(Anchor{std::string(path), std::make_shared<HeldFolderHandle>(fd), local});
    }
    // The deepest first: a target inside the source is reached from itself.
    std::sort(anchors.begin(), anchors.end(),
              [](const Anchor& a, const Anchor& b) { return a.path.size() > b.path.size(); });
    // The folders in use at any moment are few: the walk's own and those of
    // the copies under way. More held ones would only grow the process's
    // table of descriptors, which costs every thread a wait each time.
    struct rlimit limit {};
    size_t capacity = kMostHeld;
    bool frugal = false;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      capacity = static_cast<size_t>(limit.rlim_cur) / 16;
      // Few descriptors to go round: a thread keeps fewer folders and no
      // open of its own (the copies need them more).
      frugal = limit.rlim_cur < kPlentyOfDescriptors;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    anchors_ = std::move(anchors);
    held_.clear();
    order_.clear();
    capacity_ = std::clamp<size_t>(capacity, 2, kMostHeld);
    frugal_.store(frugal, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
  }

  void LetGo() { Hold({}); }

  bool Below(std::string_view folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    return AnchorOf(folder) != nullptr;
  }

  // local tells whether the folder's run folder is on one of the kernel's
  // own file systems.
  FolderRef Reach(std::string_view folder, int& error, bool& local) {
    error = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    const Anchor* anchor = AnchorOf(folder);
    if (anchor == nullptr) return nullptr;
    local = anchor->local;
    if (folder.size() == anchor->path.size()) return anchor->handle;
    if (auto found = held_.find(folder); found != held_.end()) {
      order_.splice(order_.begin(), order_, found->second.place);
      return found->second.ref;
    }
    // From the nearest folder on the way that is held already.
    FolderRef base = anchor->handle;
    size_t base_end = anchor->path.size();
    for (size_t slash = folder.rfind('/'); slash != std::string_view::npos && slash > anchor->path.size();
         slash = folder.rfind('/', slash - 1)) {
      if (auto found = held_.find(folder.substr(0, slash)); found != held_.end()) {
        base = found->second.ref;
        base_end = slash;
        break;
      }
    }
    const uint64_t generation = generation_.load(std::memory_order_acquire);
    lock.unlock();
    // The walk itself goes without the lock: on a share every name on the
    // way may cost a round trip.
    const int fd = OpenBelow(base->fd, folder.substr(base_end + 1));
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    FolderRef reached = std::make_shared<HeldFolderHandle>(fd);
    lock.lock();
    if (generation != generation_.load(std::memory_order_acquire)) return reached;  // the run's folders changed
    if (auto found = held_.find(folder); found != held_.end()) return found->second.ref;
    order_.emplace_front(folder);
    held_.emplace(order_.front(), Entry{reached, order_.begin()});
    // The least recently used go first; one that a thread still holds (a
    // file of it is under way) stays.
    for (auto oldest = std::prev(order_.end()); held_.size() > capacity_ && oldest != order_.begin();) {
      const auto found = held_.find(*oldest);
      const auto before = std::prev(oldest);
      if (found->second.ref.use_count() == 1) {
        held_.erase(found);
        order_.erase(oldest);
      }
      oldest = before;
    }
    return reached;
  }

  // Lets the folder held for path go where it has been removed.
  void DropRemoved(std::string_view folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = held_.find(folder); found != held_.end()) {
      struct stat info {};
      if (fstat(found->second.ref->fd, &info) == 0 && info.st_nlink == 0) {
        const auto place = found->second.place;
        held_.erase(found);
        order_.erase(place);
      }
    }
    generation_.fetch_add(1, std::memory_order_release);
  }

  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
  bool Frugal() const { return frugal_.load(std::memory_order_relaxed); }

 private:
  struct Anchor {
    std::string path;
    FolderRef handle;
    bool local = false;
  };
  struct Entry {
    FolderRef ref;
    std::list<std::string>::iterator place;
  };

  const Anchor* AnchorOf(std::string_view folder) const {
    for (const Anchor& anchor : anchors_) {
      if (folder.size() >= anchor.path.size() && folder.substr(0, anchor.path.size()) == anchor.path &&
          (folder.size() == anchor.path.size() || folder[anchor.path.size()] == '/')) {
        return &anchor;
      }
    }
    return nullptr;
  }

  std::mutex mutex_;
  std::vector<Anchor> anchors_;
  // Keyed by the texts of order_, most recently used first.
  std::unordered_map<std::string_view, Entry> held_;
  std::list<std::string> order_;
  static constexpr size_t kMostHeld = 48;
  static constexpr rlim_t kPlentyOfDescriptors = 1024;
  std::atomic<bool> frugal_{false};
  size_t capacity_ = kMostHeld;
  std::atomic<uint64_t> generation_{1};
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // used until the process ends, by every thread
  return *registry;
}

// The folders this thread reached last: the next file of the same folder
// asks no lock. Each is the thread's own open of the folder (of "." of the
// held one, so the very same folder): threads that share one descriptor
// contend for it in every call that walks from it.
struct RecentFolder {
  std::string path;
  FolderRef ref;     // the thread's own
  FolderRef shared;  // the record's, which stays held while a thread uses it
  uint64_t generation = 0;
};
constexpr size_t kRecent = 4;
constexpr size_t kRecentWhenFrugal = 2;

}  // namespace

FolderRef ReachFolder(std::string_view folder, int& error) {
  folder = WithoutTrailingDelimiters(folder);
  error = 0;
  thread_local RecentFolder recent[kRecent];
  thread_local size_t next = 0;
  Registry& registry = TheRegistry();
  const uint64_t generation = registry.Generation();
  const bool frugal = registry.Frugal();
  const size_t slots = frugal ? kRecentWhenFrugal : kRecent;
  for (size_t i = 0; i < slots; ++i) {
    const RecentFolder& one = recent[i];
    if (one.ref && one.generation == generation && one.path == folder) return one.ref;
  }
  bool local = false;
  FolderRef shared = registry.Reach(folder, error, local);
  if (!shared) return nullptr;
  const int own = frugal || !local ? -1 : openat(shared->fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  FolderRef ref = own >= 0 ? std::make_shared<HeldFolderHandle>(own, shared->device, shared->index) : shared;
  next %= slots;
  RecentFolder& slot = recent[next];
  next = (next + 1) % slots;
  slot.path.assign(folder);
  slot.ref = ref;
  slot.shared = std::move(shared);
  slot.generation = generation;
  return ref;
}

void ReachNameByNameForTesting(bool name_by_name) {
  openat2_refused.store(name_by_name, std::memory_order_relaxed);
  TheRegistry().LetGo();
}

void SelfPath(int fd, char* text, size_t size) { std::snprintf(text, size, "/proc/self/fd/%d", fd); }

void LetRemovedFolderGo(std::string_view folder) { TheRegistry().DropRemoved(WithoutTrailingDelimiters(folder)); }

bool BelowRunFolder(std::string_view folder) { return TheRegistry().Below(WithoutTrailingDelimiters(folder)); }

Place::Place(std::string_view path) : path_(path) {
  const std::string_view whole = WithoutTrailingDelimiters(path_);
  const size_t slash = whole.rfind('/');
  if (slash == std::string_view::npos || whole.empty()) {
    folder_fd_ = AT_FDCWD;
    name_ = path_;
    return;
  }
  folder_ = ReachFolder(whole.substr(0, slash), error_);
  if (error_ != 0) return;
  if (!folder_) {
    folder_fd_ = AT_FDCWD;
    name_ = path_;
    return;
  }
  folder_fd_ = folder_->fd;
  name_.assign(whole.substr(slash + 1));
}

const char* Place::Path() {
  if (!folder_) return name_.c_str();
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "/proc/self/fd/%d/", folder_fd_);
  proc_path_ = prefix;
  proc_path_ += name_;
  return proc_path_.c_str();
}

bool Place::FolderWasRemoved() {
  if (!folder_) return false;
  struct stat info {};
  if (fstat(folder_fd_, &info) != 0 || info.st_nlink > 0) return false;
  const std::string_view whole = WithoutTrailingDelimiters(path_);
  LetRemovedFolderGo(whole.substr(0, whole.rfind('/')));
  return true;
}

}  // namespace quenda::platform::posix

namespace quenda::platform {

void HoldRunFolders(TextView source_folder, TextView target_folder) {
  posix::TheRegistry().Hold({posix::ToSystemPath(source_folder), posix::ToSystemPath(target_folder)});
}

void LetRunFoldersGo() { posix::TheRegistry().LetGo(); }

}  // namespace quenda::platform
