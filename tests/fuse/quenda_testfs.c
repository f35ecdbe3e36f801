// A FUSE file system for the end-to-end tests: a folder mirrored with the
// habits of targets that are not ext4, each one switched on by itself.
//
//   quenda_testfs BACKING MOUNTPOINT [switches] [FUSE options, -s: one thread]
//
//   --nocase          names are looked up without letter case (of every
//                     UTF-8 letter), as on FAT, exFAT and Windows shares; a
//                     new name whose variant exists is that file
//   --chmod=enosys    every change of a mode is refused with ENOSYS (fusefat)
//   --chmod=eperm     every change of a mode is refused with EPERM (vfat)
//   --chmod=eperm-change  a mode may be set to what it is, any other is
//                     refused with EPERM: a file system that holds modes and
//                     refuses this one
//   --no-noreplace    rename with RENAME_NOREPLACE answers EINVAL
//   --no-link         link answers EPERM
//   --fat-times       last-write times are kept to two seconds
//   --times=fusefat   a change of times that leaves one of them out is
//                     ignored, and a renamed file is stamped with the time
//                     of the rename (as fusefat does)
//   --times=ignored   every change of times is taken and ignored
//   --delay=SECONDS   every call waits this long first (default 0)
//   --fault-control=FILE  a share that goes away: when FILE (outside the
//                     mount) is written with "ERRNO SECONDS [BYTES]", every
//                     call fails with ERRNO for SECONDS, from the moment
//                     BYTES more bytes have been written (at once without)
//   --count-file=FILE the bytes written so far, as a decimal number, written
//                     to FILE whenever a file is closed
//   --cut-control=FILE  a power cut: when FILE (outside the mount) is written
//                     with "WRITES", every write from the WRITES-th one after
//                     on (at once with 0) is answered as done and dropped,
//                     and so is every flush; what was written before stays.
//                     "-1 ERRNO": no cut, but every flush of a file to the
//                     disk (fsync, fdatasync) fails with ERRNO from then on
//                     (0: none fails); "-1 0 SECONDS": every flush takes
//                     that long
//   --damage=flip:COUNT|zero:COUNT  what a file is given is stored damaged in
//                     the first COUNT writes (-1: every write): its first byte
//                     inverted, or its first 512 bytes zeroed; the writer is
//                     told of nothing
//   --read-error=ERRNO  every read of a file's data fails with ERRNO
//
// Nothing is cached by the kernel (every lookup reaches the server), so a
// name seen in one letter case is never kept for another.

#define FUSE_USE_VERSION 35
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <locale.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>
#include <wctype.h>

enum ChmodRule { kChmodKept, kChmodEnosys, kChmodEperm, kChmodEpermChange };
enum TimesRule { kTimesKept, kTimesFusefat, kTimesIgnored };

static struct {
  int backing_fd;
  int nocase;
  enum ChmodRule chmod_rule;
  int no_noreplace;
  int no_link;
  int fat_times;
  enum TimesRule times_rule;
  struct timespec delay;
  // Name changes are one at a time, so that a name and its variant in
  // another letter case are never made side by side.
  pthread_mutex_t names;
} state = {.names = PTHREAD_MUTEX_INITIALIZER};

// The share that goes away and the count of bytes written: their own state,
// under their own lock.
static struct {
  pthread_mutex_t lock;
  const char* control_path;
  struct timespec control_seen;  // the control file's last change acted on
  int armed;                     // a fault waits for its byte count
  int error;
  double seconds;
  long long from_bytes;
  int active;
  struct timespec until;
  const char* count_path;
  long long written;
} faults = {.lock = PTHREAD_MUTEX_INITIALIZER};

static int Later(const struct timespec* a, const struct timespec* b);

// Data stored damaged, and reads that fail.
static struct {
  pthread_mutex_t lock;
  int zero;          // zero a range instead of inverting a byte
  long long left;    // writes still to damage; -1: every one
  int read_error;
} damage = {.lock = PTHREAD_MUTEX_INITIALIZER};

// The power cut: its own state, under its own lock.
static struct {
  pthread_mutex_t lock;
  const char* control_path;
  struct timespec control_seen;
  long long writes;  // write calls so far
  long long cut_at;  // the write call from which on all are dropped; -1: none
  int fsync_error;
  double fsync_seconds;
} cut = {.lock = PTHREAD_MUTEX_INITIALIZER, .cut_at = -1};

// Counts a write call; whether it is to be dropped. A control file changed
// since it was last read sets the cut anew.
static int CutOff(int counted) {
  if (!cut.control_path) return 0;
  pthread_mutex_lock(&cut.lock);
  struct stat info;
  if (stat(cut.control_path, &info) == 0 && Later(&info.st_mtim, &cut.control_seen)) {
    cut.control_seen = info.st_mtim;
    FILE* control = fopen(cut.control_path, "r");
    long long writes = 0;
    int fsync_error = 0;
    double fsync_seconds = 0;
    const int read = control ? fscanf(control, "%lld %d %lf", &writes, &fsync_error, &fsync_seconds) : 0;
    if (read >= 1) cut.cut_at = writes < 0 ? -1 : cut.writes + writes;
    cut.fsync_error = read >= 2 ? fsync_error : 0;
    cut.fsync_seconds = read >= 3 ? fsync_seconds : 0;
    if (control) fclose(control);
  }
  const int dropped = cut.cut_at >= 0 && cut.writes >= cut.cut_at;
  if (counted) ++cut.writes;
  pthread_mutex_unlock(&cut.lock);
  return dropped;
}

struct options {
  int nocase;
  char* chmod;
  int no_noreplace;
  int no_link;
  int fat_times;
  double delay;
  char* times;
  char* fault_control;
  char* count_file;
  char* cut_control;
  char* damage;
  int read_error;
};
static const struct fuse_opt kOptions[] = {
    {"--nocase", offsetof(struct options, nocase), 1},
    {"--chmod=%s", offsetof(struct options, chmod), 0},
    {"--no-noreplace", offsetof(struct options, no_noreplace), 1},
    {"--no-link", offsetof(struct options, no_link), 1},
    {"--fat-times", offsetof(struct options, fat_times), 1},
    {"--delay=%lf", offsetof(struct options, delay), 0},
    {"--times=%s", offsetof(struct options, times), 0},
    {"--fault-control=%s", offsetof(struct options, fault_control), 0},
    {"--count-file=%s", offsetof(struct options, count_file), 0},
    {"--cut-control=%s", offsetof(struct options, cut_control), 0},
    {"--damage=%s", offsetof(struct options, damage), 0},
    {"--read-error=%d", offsetof(struct options, read_error), 0},
    FUSE_OPT_END};

static void Wait(void) {
  struct timespec left = state.delay;
  while ((left.tv_sec || left.tv_nsec) && nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

static int Later(const struct timespec* a, const struct timespec* b) {
  return a->tv_sec != b->tv_sec ? a->tv_sec > b->tv_sec : a->tv_nsec > b->tv_nsec;
}

// The errno every call fails with while the share is away, 0 otherwise. A
// control file changed since it was last read arms a new fault.
static int Fault(void) {
  if (!faults.control_path) return 0;
  pthread_mutex_lock(&faults.lock);
  struct stat info;
  if (stat(faults.control_path, &info) == 0 && Later(&info.st_mtim, &faults.control_seen)) {
    faults.control_seen = info.st_mtim;
    FILE* control = fopen(faults.control_path, "r");
    long long bytes = 0;
    if (control && fscanf(control, "%d %lf %lld", &faults.error, &faults.seconds, &bytes) >= 2) {
      faults.armed = 1;
      faults.active = 0;
      faults.from_bytes = faults.written + bytes;
    }
    if (control) fclose(control);
  }
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (faults.armed && faults.written >= faults.from_bytes) {
    faults.armed = 0;
    faults.active = 1;
    faults.until = now;
    faults.until.tv_sec += (time_t)faults.seconds;
    faults.until.tv_nsec += (long)((faults.seconds - (double)(time_t)faults.seconds) * 1e9);
    if (faults.until.tv_nsec >= 1000000000L) {
      faults.until.tv_sec += 1;
      faults.until.tv_nsec -= 1000000000L;
    }
  }
  // Away until then, not at that moment: "ERRNO 0" brings the share back
  // with the very next call.
  if (faults.active && Later(&faults.until, &now)) {
    const int error = faults.error;
    pthread_mutex_unlock(&faults.lock);
    return error;
  }
  faults.active = 0;
  pthread_mutex_unlock(&faults.lock);
  return 0;
}

static void CountWritten(int bytes) {
  if (bytes <= 0) return;
  pthread_mutex_lock(&faults.lock);
  faults.written += bytes;
  pthread_mutex_unlock(&faults.lock);
}

// Writes the bytes written so far to the count file.
static void WriteCount(void) {
  if (!faults.count_path) return;
  pthread_mutex_lock(&faults.lock);
  const long long written = faults.written;
  pthread_mutex_unlock(&faults.lock);
  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s.new", faults.count_path);
  FILE* count = fopen(temporary, "w");
  if (!count) return;
  fprintf(count, "%lld\n", written);
  fclose(count);
  rename(temporary, faults.count_path);
}

// The start of every call: its delay, then the fault of a share away.
#define ENTER()                       \
  do {                                \
    Wait();                           \
    const int fault_ = Fault();       \
    if (fault_) return -fault_;       \
  } while (0)

// Whether two names are one without letter case: character by character,
// each UTF-8 character folded to lower case (Latin-1, Latin Extended, Greek,
// Cyrillic, ... as towlower knows them in a UTF-8 locale), as a Windows
// share compares names. Bytes that are no UTF-8 are compared exactly.
static int SameName(const char* a, const char* b) {
  mbstate_t state_a, state_b;
  memset(&state_a, 0, sizeof state_a);
  memset(&state_b, 0, sizeof state_b);
  while (*a && *b) {
    wchar_t wide_a, wide_b;
    const size_t length_a = mbrtowc(&wide_a, a, MB_CUR_MAX, &state_a);
    const size_t length_b = mbrtowc(&wide_b, b, MB_CUR_MAX, &state_b);
    if (length_a == (size_t)-1 || length_a == (size_t)-2 || length_b == (size_t)-1 || length_b == (size_t)-2) {
      if (*a != *b) return 0;
      memset(&state_a, 0, sizeof state_a);
      memset(&state_b, 0, sizeof state_b);
      ++a;
      ++b;
      continue;
    }
    if (towlower((wint_t)wide_a) != towlower((wint_t)wide_b)) return 0;
    a += length_a;
    b += length_b;
  }
  return *a == *b;
}

// The path below the backing folder ("." for the root), each name replaced
// by the one that stands in the backing folder when letter case is ignored.
static void Resolve(const char* path, char* out, size_t size) {
  while (*path == '/') ++path;
  if (!*path) {
    snprintf(out, size, ".");
    return;
  }
  if (!state.nocase) {
    snprintf(out, size, "%s", path);
    return;
  }
  // Name by name: the folder resolved so far, then the next name in it, as
  // it stands there or else as the first entry that is the same name.
  char given[4096];
  snprintf(given, sizeof given, "%s", path);
  out[0] = '\0';
  size_t used = 0;
  for (char *name = given, *end; name; name = end ? end + 1 : NULL) {
    end = strchr(name, '/');
    if (end) *end = '\0';
    const char* folder = used ? out : ".";
    const char* found = name;
    char joined[2 * 4096];
    snprintf(joined, sizeof joined, "%s/%s", folder, name);
    struct stat info;
    char match[256];
    if (fstatat(state.backing_fd, joined, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      const int fd = openat(state.backing_fd, folder, O_RDONLY | O_DIRECTORY);
      DIR* listing = fd >= 0 ? fdopendir(fd) : NULL;
      if (listing) {
        for (struct dirent* entry; (entry = readdir(listing)) != NULL;) {
          if (SameName(entry->d_name, name)) {
            snprintf(match, sizeof match, "%s", entry->d_name);
            found = match;
            break;
          }
        }
        closedir(listing);
      } else if (fd >= 0) {
        close(fd);
      }
    }
    used += (size_t)snprintf(out + used, used < size ? size - used : 0, "%s%s", used ? "/" : "", found);
    if (used >= size) return;
  }
}

#define RESOLVED(var, path) \
  char var[4096];           \
  Resolve(path, var, sizeof var)

static int Result(int value) { return value < 0 ? -errno : value; }

static void* Init(struct fuse_conn_info* connection, struct fuse_config* config) {
  (void)connection;
  config->use_ino = 1;
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  config->attr_timeout = 0;
  return NULL;
}

static int Getattr(const char* path, struct stat* info, struct fuse_file_info* file) {
  ENTER();
  if (file) return Result(fstat((int)file->fh, info));
  RESOLVED(rel, path);
  return Result(fstatat(state.backing_fd, rel, info, AT_SYMLINK_NOFOLLOW));
}

static int Readlink(const char* path, char* buffer, size_t size) {
  ENTER();
  RESOLVED(rel, path);
  const ssize_t length = readlinkat(state.backing_fd, rel, buffer, size - 1);
  if (length < 0) return -errno;
  buffer[length] = '\0';
  return 0;
}

static int Mkdir(const char* path, mode_t mode) {
  ENTER();
  pthread_mutex_lock(&state.names);
  RESOLVED(rel, path);
  const int result = Result(mkdirat(state.backing_fd, rel, mode));
  pthread_mutex_unlock(&state.names);
  return result;
}

static int Unlink(const char* path) {
  ENTER();
  pthread_mutex_lock(&state.names);
  RESOLVED(rel, path);
  const int result = Result(unlinkat(state.backing_fd, rel, 0));
  pthread_mutex_unlock(&state.names);
  return result;
}

static int Rmdir(const char* path) {
  ENTER();
  pthread_mutex_lock(&state.names);
  RESOLVED(rel, path);
  const int result = Result(unlinkat(state.backing_fd, rel, AT_REMOVEDIR));
  pthread_mutex_unlock(&state.names);
  return result;
}

static int Rename(const char* from, const char* to, unsigned int flags) {
  ENTER();
  if (flags && state.no_noreplace) return -EINVAL;
  pthread_mutex_lock(&state.names);
  RESOLVED(rel_from, from);
  RESOLVED(rel_to, to);
  const int result = Result(renameat2(state.backing_fd, rel_from, state.backing_fd, rel_to, flags));
  if (result == 0 && state.times_rule == kTimesFusefat) {
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    utimensat(state.backing_fd, rel_to, now, AT_SYMLINK_NOFOLLOW);
  }
  pthread_mutex_unlock(&state.names);
  return result;
}

static int Link(const char* from, const char* to) {
  ENTER();
  if (state.no_link) return -EPERM;
  pthread_mutex_lock(&state.names);
  RESOLVED(rel_from, from);
  RESOLVED(rel_to, to);
  const int result = Result(linkat(state.backing_fd, rel_from, state.backing_fd, rel_to, 0));
  pthread_mutex_unlock(&state.names);
  return result;
}

static int Chmod(const char* path, mode_t mode, struct fuse_file_info* file) {
  ENTER();
  RESOLVED(rel, path);
  struct stat info;
  if (file ? fstat((int)file->fh, &info) : fstatat(state.backing_fd, rel, &info, 0)) return -errno;
  switch (state.chmod_rule) {
    case kChmodEnosys:
      return -ENOSYS;
    case kChmodEperm:
      return -EPERM;
    case kChmodEpermChange:
      if ((info.st_mode & 07777) != (mode & 07777)) return -EPERM;
      break;
    case kChmodKept:
      break;
  }
  return Result(file ? fchmod((int)file->fh, mode) : fchmodat(state.backing_fd, rel, mode, 0));
}

static int Chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* file) {
  ENTER();
  RESOLVED(rel, path);
  if (file) return Result(fchown((int)file->fh, uid, gid));
  return Result(fchownat(state.backing_fd, rel, uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* file) {
  ENTER();
  if (file) return Result(ftruncate((int)file->fh, size));
  RESOLVED(rel, path);
  const int fd = openat(state.backing_fd, rel, O_WRONLY);
  if (fd < 0) return -errno;
  const int result = Result(ftruncate(fd, size));
  close(fd);
  return result;
}

static int Open(const char* path, struct fuse_file_info* file) {
  ENTER();
  RESOLVED(rel, path);
  const int fd = openat(state.backing_fd, rel, file->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  file->fh = (uint64_t)fd;
  return 0;
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* file) {
  ENTER();
  pthread_mutex_lock(&state.names);
  RESOLVED(rel, path);
  const int fd = openat(state.backing_fd, rel, file->flags, mode);
  const int error = errno;
  pthread_mutex_unlock(&state.names);
  if (fd < 0) return -error;
  file->fh = (uint64_t)fd;
  return 0;
}

static int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file) {
  (void)path;
  ENTER();
  if (damage.read_error) return -damage.read_error;
  return Result((int)pread((int)file->fh, buffer, size, offset));
}

static int Write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* file) {
  (void)path;
  ENTER();
  // After the cut nothing reaches the disk, and nobody is told.
  if (CutOff(1)) return (int)size;
  pthread_mutex_lock(&damage.lock);
  const int damaged = size > 0 && damage.left != 0;
  if (damaged && damage.left > 0) --damage.left;
  pthread_mutex_unlock(&damage.lock);
  if (damaged) {
    char* stored = malloc(size);
    if (!stored) return -ENOMEM;
    memcpy(stored, buffer, size);
    if (damage.zero) {
      memset(stored, 0, size < 512 ? size : 512);
    } else {
      stored[0] = (char)~stored[0];
    }
    const int written = Result((int)pwrite((int)file->fh, stored, size, offset));
    free(stored);
    CountWritten(written);
    return written;
  }
  const int written = Result((int)pwrite((int)file->fh, buffer, size, offset));
  CountWritten(written);
  return written;
}

static int Fsync(const char* path, int data_only, struct fuse_file_info* file) {
  (void)path;
  ENTER();
  if (CutOff(0)) return 0;
  pthread_mutex_lock(&cut.lock);
  const int error = cut.fsync_error;
  const double seconds = cut.fsync_seconds;
  pthread_mutex_unlock(&cut.lock);
  if (error) return -error;
  if (seconds > 0) {
    struct timespec left = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  return Result(data_only ? fdatasync((int)file->fh) : fsync((int)file->fh));
}

static int Statfs(const char* path, struct statvfs* info) {
  (void)path;
  ENTER();
  return Result(fstatvfs(state.backing_fd, info));
}

static int Release(const char* path, struct fuse_file_info* file) {
  (void)path;
  Wait();
  close((int)file->fh);
  WriteCount();
  return 0;
}

static int Opendir(const char* path, struct fuse_file_info* file) {
  ENTER();
  RESOLVED(rel, path);
  const int fd = openat(state.backing_fd, rel, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR* folder = fdopendir(fd);
  if (!folder) {
    const int error = errno;
    close(fd);
    return -error;
  }
  file->fh = (uint64_t)(uintptr_t)folder;
  return 0;
}

static int Readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* file,
                   enum fuse_readdir_flags flags) {
  (void)path;
  (void)offset;
  (void)flags;
  ENTER();
  DIR* folder = (DIR*)(uintptr_t)file->fh;
  rewinddir(folder);
  for (struct dirent* entry; (entry = readdir(folder)) != NULL;) {
    struct stat info;
    memset(&info, 0, sizeof info);
    info.st_ino = entry->d_ino;
    info.st_mode = (mode_t)(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &info, 0, 0)) break;
  }
  return 0;
}

static int Releasedir(const char* path, struct fuse_file_info* file) {
  (void)path;
  Wait();
  closedir((DIR*)(uintptr_t)file->fh);
  return 0;
}

static int Utimens(const char* path, const struct timespec times[2], struct fuse_file_info* file) {
  ENTER();
  if (state.times_rule == kTimesIgnored) return 0;
  if (state.times_rule == kTimesFusefat && (times[0].tv_nsec == UTIME_OMIT || times[1].tv_nsec == UTIME_OMIT)) {
    return 0;
  }
  struct timespec kept[2] = {times[0], times[1]};
  if (state.fat_times && kept[1].tv_nsec != UTIME_OMIT && kept[1].tv_nsec != UTIME_NOW) {
    kept[1].tv_sec -= kept[1].tv_sec % 2;  // as FAT keeps it
    kept[1].tv_nsec = 0;
  }
  if (file) return Result(futimens((int)file->fh, kept));
  RESOLVED(rel, path);
  return Result(utimensat(state.backing_fd, rel, kept, AT_SYMLINK_NOFOLLOW));
}

static const struct fuse_operations kOperations = {
    .init = Init,
    .getattr = Getattr,
    .readlink = Readlink,
    .mkdir = Mkdir,
    .unlink = Unlink,
    .rmdir = Rmdir,
    .rename = Rename,
    .link = Link,
    .chmod = Chmod,
    .chown = Chown,
    .truncate = Truncate,
    .open = Open,
    .create = Create,
    .read = Read,
    .write = Write,
    .statfs = Statfs,
    .fsync = Fsync,
    .release = Release,
    .opendir = Opendir,
    .readdir = Readdir,
    .releasedir = Releasedir,
    .utimens = Utimens,
};

int main(int argc, char* argv[]) {
  struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
  struct options options = {0, NULL, 0, 0, 0, 0.0, NULL, NULL, NULL, NULL, NULL, 0};
  if (fuse_opt_parse(&args, &options, kOptions, NULL) != 0) return 1;
  // The first argument that is not an option is the backing folder.
  int backing_index = 0;
  for (int i = 1; i < args.argc; ++i) {
    if (args.argv[i][0] != '-' && strcmp(args.argv[i - 1], "-o") != 0) {
      backing_index = i;
      break;
    }
  }
  if (backing_index == 0) {
    fprintf(stderr, "usage: quenda_testfs BACKING MOUNTPOINT [switches] [FUSE options]\n");
    return 1;
  }
  state.backing_fd = open(args.argv[backing_index], O_RDONLY | O_DIRECTORY);
  if (state.backing_fd < 0) {
    perror(args.argv[backing_index]);
    return 1;
  }
  for (int i = backing_index; i + 1 < args.argc; ++i) args.argv[i] = args.argv[i + 1];
  --args.argc;
  state.nocase = options.nocase;
  state.no_noreplace = options.no_noreplace;
  state.no_link = options.no_link;
  state.fat_times = options.fat_times;
  faults.control_path = options.fault_control;
  faults.count_path = options.count_file;
  cut.control_path = options.cut_control;
  damage.read_error = options.read_error;
  if (options.damage) {
    long long count = 0;
    if (sscanf(options.damage, "flip:%lld", &count) == 1) {
      damage.left = count;
    } else if (sscanf(options.damage, "zero:%lld", &count) == 1) {
      damage.zero = 1;
      damage.left = count;
    } else {
      fprintf(stderr, "--damage takes flip:COUNT or zero:COUNT\n");
      return 1;
    }
  }
  if (options.chmod) {
    if (strcmp(options.chmod, "enosys") == 0) {
      state.chmod_rule = kChmodEnosys;
    } else if (strcmp(options.chmod, "eperm") == 0) {
      state.chmod_rule = kChmodEperm;
    } else if (strcmp(options.chmod, "eperm-change") == 0) {
      state.chmod_rule = kChmodEpermChange;
    } else {
      fprintf(stderr, "quenda_testfs: --chmod=enosys, eperm or eperm-change\n");
      return 1;
    }
  }
  if (options.times) {
    if (strcmp(options.times, "fusefat") == 0) {
      state.times_rule = kTimesFusefat;
    } else if (strcmp(options.times, "ignored") == 0) {
      state.times_rule = kTimesIgnored;
    } else {
      fprintf(stderr, "quenda_testfs: --times=fusefat or ignored\n");
      return 1;
    }
  }
  state.delay.tv_sec = (time_t)options.delay;
  state.delay.tv_nsec = (long)((options.delay - (double)state.delay.tv_sec) * 1e9);
  // Letters beyond ASCII are folded as UTF-8, whatever the caller's locale.
  if (!setlocale(LC_CTYPE, "C.UTF-8")) setlocale(LC_CTYPE, "");
  umask(0);
  const int status = fuse_main(args.argc, args.argv, &kOperations, NULL);
  fuse_opt_free_args(&args);
  return status;
}
