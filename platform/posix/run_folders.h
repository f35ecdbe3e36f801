// The POSIX side of the run's folders (platform/run_folders.h): every path
// below the source folder or the target folder is reached from their held
// descriptors, one name at a time, never through a symbolic link, and the
// folders reached on the way are held in turn, so that the next file of a
// folder is reached by its name alone. A folder the run holds stays the
// folder it was: renamed meanwhile, it still gives and takes its files; a
// link or a file put in its place is never entered.
#pragma once

#include <sys/types.h>

#include <cerrno>

#include <memory>
#include <string>
#include <string_view>

namespace quenda::platform::posix {

// An open folder: a descriptor that only leads to it (O_PATH), whatever
// happens to the names on the way to it afterwards.
// Its identity is looked at once, as it is opened: a folder made anew at
// the same path is told apart by it without asking the system again.
struct HeldFolderHandle {
  // Takes descriptor; the identity from a look at it.
  explicit HeldFolderHandle(int descriptor);
  // Takes descriptor, an open of the folder of known identity.
  HeldFolderHandle(int descriptor, dev_t device_of, ino_t index_of) : fd(descriptor), device(device_of), index(index_of) {}
  ~HeldFolderHandle();
  HeldFolderHandle(const HeldFolderHandle&) = delete;
  HeldFolderHandle& operator=(const HeldFolderHandle&) = delete;
  int fd;
  dev_t device = 0;
  ino_t index = 0;
};
using FolderRef = std::shared_ptr<const HeldFolderHandle>;

// The errno value this layer gives where a folder below the run's folders
// is no longer one (a link or a file stands at its name or on the way to
// it); no system call sets it, MapErrno makes it kErrFolderReplaced.
constexpr int kFolderReplacedErrno = 4095;

// The folder path (a full path in the system's form, without a trailing
// "/") reached from the run's folders. error is 0, or an errno value, with
// kFolderReplacedErrno where a link (or anything else but a folder) stood on
// the way or at the folder's own name. A path below neither run folder (or with no run
// under way) gives no handle and error 0: the caller reaches it by path.
FolderRef ReachFolder(std::string_view folder, int& error);

// Reaches folders one name at a time with O_NOFOLLOW, as on a kernel
// without openat2, from now on (for the tests of that way; true) or again
// with openat2 where the kernel has it (false).
void ReachNameByNameForTesting(bool name_by_name);

// Lets the folder held for folder (as ReachFolder takes it) go where it
// has been removed meanwhile, so that a folder made anew at its path is
// reached from then on.
void LetRemovedFolderGo(std::string_view folder);

// Whether folder (as ReachFolder takes it) lies below one of the run's
// folders or is one of them: it is then never reached by its path.
bool BelowRunFolder(std::string_view folder);

// Where a full path in the system's form is reached: the descriptor of its
// folder and its last name, or AT_FDCWD and the whole path where it lies
// below no run folder. A failure to reach its folder leaves folder() at -1
// and tells it in error() (an errno value; ELOOP for a swapped folder).
class Place {
 public:
  explicit Place(std::string_view path);
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  int folder() const { return folder_fd_; }
  const char* name() const { return name_.c_str(); }
  int error() const { return error_; }
  bool reached() const { return folder_fd_ != -1; }
  // The held folder of the path (null where it is reached by path).
  const FolderRef& held() const { return folder_; }
  // A path for the calls that take no descriptor: "/proc/self/fd/N/name",
  // which leads through the held folder itself, or the whole path where
  // there is none. Its last name is resolved by the call's own rule.
  const char* Path();
  // After a call failed with ENOENT: whether the held folder has been
  // removed meanwhile; it is then let go, and a new Place reaches a folder
  // made anew at its path.
  bool FolderWasRemoved();

 private:
  std::string path_;
  std::string name_;
  std::string proc_path_;
  FolderRef folder_;
  int folder_fd_ = -1;
  int error_ = 0;
};

// Runs call(folder, name) at the place of path; where it fails because the
// held folder was removed meanwhile, once more at the folder now at that
// path. Answers call's result (-1 with errno set, also where
// the folder could not be reached).
template <typename Call>
auto AtPlace(std::string_view path, Call call) {
  for (int round = 0;; ++round) {
    Place place(path);
    if (!place.reached()) {
      errno = place.error();
      return decltype(call(0, ""))(-1);
    }
    auto result = call(place.folder(), place.name());
    if (result >= 0 || errno == EEXIST || round > 0) return result;
    const int saved = errno;
    if (!place.FolderWasRemoved()) {
      errno = saved;
      return result;
    }
  }
}

// "/proc/self/fd/N" of a descriptor, into text of size bytes.
void SelfPath(int fd, char* text, size_t size);

// Runs call(self) with a path that leads to the folder itself through its
// held handle ("/proc/self/fd/N": a call's own rule of links finds nothing
// there to follow but the handle), for the calls on a folder that need more
// than the O_PATH handle (times, modes); a folder below no run folder by
// its own path. -1 with errno where the folder cannot be reached.
template <typename Call>
int AtHeldFolder(std::string_view folder, Call call) {
  int error = 0;
  const FolderRef held = ReachFolder(folder, error);
  if (!held) {
    if (error == 0) return call(std::string(folder).c_str());
    errno = error;
    return -1;
  }
  char self[40];
  SelfPath(held->fd, self, sizeof self);
  return call(static_cast<const char*>(self));
}

}  // namespace quenda::platform::posix
